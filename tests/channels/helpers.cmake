# The channel tests borrow object_holder (tests/platform) as the other process holding a block.
cmake_language(DEFER CALL add_dependencies test_channels object_holder)
