# Build helpers shared by every module.

# Adds every immediate sub-folder of DIR that has a CMakeLists.txt, in a stable order.
# QEL_ONLY (a list of folder names) limits a build tree to some modules while others are
# being written.
set(QEL_ONLY "" CACHE STRING "Only these module folders (empty: all)")
function(qel_add_subdirectories dir)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(QEL_ONLY AND NOT child IN_LIST QEL_ONLY)
      continue()
    endif()
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# qel_include_root(TARGET SCOPE [FOLDERS...])
# Gives TARGET an include root of its own in the build tree that holds only FOLDERS (paths
# from the repository root, default: the current folder) as links to the source folders.
# "engine/core/node.h" is then found through engine_core and the targets that depend on it,
# and nowhere else: an include of a module that is not a dependency does not compile.
function(qel_include_root target scope)
  set(folders ${ARGN})
  if(NOT folders)
    file(RELATIVE_PATH folders ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  foreach(folder ${folders})
    set(link ${root}/${folder})
    set(source ${PROJECT_SOURCE_DIR}/${folder})
    if(IS_SYMLINK ${link})
      file(READ_SYMLINK ${link} current)
      if(NOT current STREQUAL source)
        file(REMOVE ${link})
      endif()
    endif()
    if(NOT IS_SYMLINK ${link})
      get_filename_component(parent ${link} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${source} ${link} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# qel_module(NAME [DEPS targets...] [PRIVATE_DEPS targets...])
# A static library from every .cpp in the current folder (and its detail/). Its headers are
# included as "<folder>/<header>.h"; DEPS are the modules its headers include (PUBLIC),
# PRIVATE_DEPS those only its sources include. docs/ARCHITECTURE.md draws the graph of the
# modules, and the `layers` test holds the two and the sources' includes to each other.
function(qel_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/detail/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    qel_include_root(${name} PUBLIC)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()  # a module with headers only
    add_library(${name} INTERFACE)
    qel_include_root(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY QEL_MODULES ${name})
  set_property(GLOBAL PROPERTY QEL_MODULE_FOLDER_${name} ${folder})
  set_property(GLOBAL PROPERTY QEL_MODULE_PUBLIC_${name} ${ARG_DEPS})
  set_property(GLOBAL PROPERTY QEL_MODULE_PRIVATE_${name} ${ARG_PRIVATE_DEPS})
endfunction()

# qel_test(NAME SOURCES... [DEPS targets...])
# A GoogleTest program registered with CTest, one CTest entry per test case. Test sources
# include shared fixtures as "tests/<folder>/<header>.h".
function(qel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  qel_include_root(${name} PRIVATE tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE QEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             QEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# At the end of configuring: every target's include roots are its own (none exports the
# repository root, which would make every header reachable), and the modules' declared
# graph is written to ${PROJECT_BINARY_DIR}/module_graph.txt for the `layers` test, one line
# per module: "folder|public dependency folders|private dependency folders".
function(qel_targets_under dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    qel_targets_under(${child} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(qel_finish_layers)
  qel_targets_under(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
      get_target_property(dirs ${target} ${property})
      if(dirs AND ("${PROJECT_SOURCE_DIR}" IN_LIST dirs OR "${PROJECT_SOURCE_DIR}/" IN_LIST dirs))
        message(FATAL_ERROR "${target}: includes the repository root, which reaches every "
                            "module's headers; give it its own with qel_include_root()")
      endif()
    endforeach()
  endforeach()

  get_property(modules GLOBAL PROPERTY QEL_MODULES)
  set(lines)
  foreach(module ${modules})
    get_property(folder GLOBAL PROPERTY QEL_MODULE_FOLDER_${module})
    set(line ${folder})
    foreach(kind PUBLIC PRIVATE)
      get_property(deps GLOBAL PROPERTY QEL_MODULE_${kind}_${module})
      set(dep_folders)
      foreach(dep ${deps})
        if(TARGET ${dep})
          get_target_property(aliased ${dep} ALIASED_TARGET)
          if(aliased)
            set(dep ${aliased})
          endif()
        endif()
        if(dep IN_LIST modules)
          get_property(dep_folder GLOBAL PROPERTY QEL_MODULE_FOLDER_${dep})
          list(APPEND dep_folders ${dep_folder})
        endif()
      endforeach()
      list(JOIN dep_folders " " joined)
      string(APPEND line "|${joined}")
    endforeach()
    list(APPEND lines "${line}")
  endforeach()
  list(JOIN lines "\n" text)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/module_graph.txt CONTENT "${text}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL qel_finish_layers)
