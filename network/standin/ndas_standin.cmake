# The stand-in NDAS programs (administration program and module loader)
# that the NDAS tests install under their platform root.
foreach(program ndasadmin insmod)
    add_executable(standin_${program} ${CMAKE_CURRENT_LIST_DIR}/${program}.cpp)
    if(TARGET network_tests)
        string(TOUPPER ${program} upper)
        add_dependencies(network_tests standin_${program})
        target_compile_definitions(network_tests PRIVATE
            STANDIN_${upper}="$<TARGET_FILE:standin_${program}>")
    endif()
endforeach()
