# The record tests load the sample recording module in both of its builds.
cmake_language(DEFER CALL add_dependencies test_record dravenor dravenor_incomplete)
