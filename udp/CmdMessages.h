// Every UDP message layout in one include.
#pragma once

#include "udp/AccessorAddrMsg.h"
#include "udp/BlobCmdMsg.h"
#include "udp/ChannelCmdMsg.h"
#include "udp/ChannelQueryMsg.h"
#include "udp/GlobalParamCmdMsg.h"
#include "udp/LiveParamCmdMsg.h"
#include "udp/PlainCmdMsg.h"
#include "udp/RecordCmdMsg.h"
#include "udp/StatusReportMsg.h"
#include "udp/TextCmdMsg.h"
