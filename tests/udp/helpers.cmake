# The socket tests start object_holder (tests/platform) as a child that must not get our sockets.
cmake_language(DEFER CALL add_dependencies test_udp object_holder)
