# Writes <build>/target_links.txt: one line per target of the tree, its name,
# a tab, and the libraries it links directly (";" between them). The include
# check (scripts/check_includes.py) reads it beside compile_commands.json to
# learn which libraries each target reaches.

function(_target_links_collect dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        _target_links_collect(${sub} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(write_target_links)
    _target_links_collect(${PROJECT_SOURCE_DIR} targets)
    set(lines "")
    foreach(t IN LISTS targets)
        get_target_property(type ${t} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(links ${t} INTERFACE_LINK_LIBRARIES)
        elseif(type MATCHES "LIBRARY|EXECUTABLE")
            get_target_property(links ${t} LINK_LIBRARIES)
        else()
            continue()
        endif()
        if(NOT links)
            set(links "")
        endif()
        string(REPLACE ";" "," links "${links}")
        string(APPEND lines "${t}\t${links}\n")
    endforeach()
    file(WRITE ${PROJECT_BINARY_DIR}/target_links.txt.new "${lines}")
    file(COPY_FILE ${PROJECT_BINARY_DIR}/target_links.txt.new ${PROJECT_BINARY_DIR}/target_links.txt
         ONLY_IF_DIFFERENT)
    file(REMOVE ${PROJECT_BINARY_DIR}/target_links.txt.new)
endfunction()
