# Sanitizer builds apply to everything compiled in this tree (product code, JUCE modules, tests),
# so that instrumented and uninstrumented code never share objects.
if(TESSARINE_SANITIZER STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(TESSARINE_SANITIZER STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT TESSARINE_SANITIZER STREQUAL "")
    message(FATAL_ERROR "TESSARINE_SANITIZER must be empty, 'address' or 'thread'")
endif()
