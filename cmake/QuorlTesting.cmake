# quorl_add_test(<name> SOURCES <files...> LIBRARIES <libs...> [RUNNER <script>])
# Builds one GoogleTest binary on the shared test main. Without RUNNER every test case is its own
# CTest entry; with RUNNER the whole binary runs inside that script (a private D-Bus session, Xvfb…).
function(quorl_add_test name)
    cmake_parse_arguments(ARG "" "RUNNER" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE quorl_test_support ${ARG_LIBRARIES})
    if(ARG_RUNNER)
        add_test(NAME ${name} COMMAND ${ARG_RUNNER} $<TARGET_FILE:${name}>)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    else()
        gtest_discover_tests(${name}
            DISCOVERY_TIMEOUT 60
            PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
endfunction()
