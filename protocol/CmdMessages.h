// Every UDP message layout in one include.
#pragma once

#include "protocol/AccessorAddrMsg.h"
#include "protocol/BlobCmdMsg.h"
#include "protocol/ChannelCmdMsg.h"
#include "protocol/ChannelQueryMsg.h"
#include "protocol/GlobalParamCmdMsg.h"
#include "protocol/LiveParamCmdMsg.h"
#include "protocol/PlainCmdMsg.h"
#include "protocol/RecordCmdMsg.h"
#include "protocol/StatusReportMsg.h"
#include "protocol/TextCmdMsg.h"
