# dv_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [GUI])
#
# One GoogleTest executable, registered with CTest test by test. Every test runs with its
# home, documents and shared folders inside a temporary folder (see tests/support/TestMain.cpp).
# GUI tests get a QApplication on the offscreen platform; the others a QCoreApplication.
# Label threaded tests "threaded": CI runs those again under ThreadSanitizer.
function(dv_add_test name)
    cmake_parse_arguments(T "GUI" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    if(T_GUI)
        target_link_libraries(${name} PRIVATE dvtestsupport_gui)
    else()
        target_link_libraries(${name} PRIVATE dvtestsupport)
    endif()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
    set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    if(T_LABELS)
        list(APPEND props LABELS "${T_LABELS}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES ${props} TIMEOUT 120)
endfunction()

include(GoogleTest)
