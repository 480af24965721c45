# Layers: each one a target whose headers are reachable only by the layers above it.
#
# tessarine_layer(<target> ROOT <dir> FILES <files...> [LINKS <targets...>] [EXECUTABLE])
#   Builds the .cpp files of FILES into <target> (a static library, an interface library when
#   there is no .cpp, or a program with EXECUTABLE) and stages every .hpp of FILES under
#   build/include/<target>/, at its path relative to ROOT, as a symbolic link to the source
#   (a header outside ROOT stays private to the layer and is not staged).
#   That staging directory is the target's only include root, so a file sees the headers of
#   its own layer and of the layers it links, and an include that points upward fails with
#   "No such file or directory". Every file under a watched directory must belong to exactly
#   one layer (see tessarine_check_layer_membership).
#
# tessarine_files(<out> <dir> <names...>)
#   The .hpp and .cpp files (those that exist) of the given base names in <dir>.
#
# tessarine_check_layer_membership(<dirs...>)
#   Fails the configuration when a .cpp or .hpp under <dirs> belongs to no layer or to two.

set(TESSARINE_LAYER_INCLUDE_ROOT ${PROJECT_BINARY_DIR}/include)

function(tessarine_files out dir)
  set(found "")
  foreach(name ${ARGN})
    foreach(ext hpp cpp)
      if(EXISTS ${dir}/${name}.${ext})
        list(APPEND found ${dir}/${name}.${ext})
      endif()
    endforeach()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(tessarine_layer name)
  cmake_parse_arguments(ARG "EXECUTABLE" "ROOT" "FILES;LINKS" ${ARGN})
  set(stage ${TESSARINE_LAYER_INCLUDE_ROOT}/${name})
  # Staged afresh at every configuration, so a moved or deleted header disappears too.
  file(REMOVE_RECURSE ${stage})
  file(MAKE_DIRECTORY ${stage})
  set(sources "")
  foreach(file ${ARG_FILES})
    get_property(owner GLOBAL PROPERTY "TESSARINE_LAYER_OF:${file}")
    if(owner)
      message(FATAL_ERROR "${file} is claimed by both ${owner} and ${name}")
    endif()
    set_property(GLOBAL PROPERTY "TESSARINE_LAYER_OF:${file}" ${name})
    set_property(GLOBAL APPEND PROPERTY TESSARINE_LAYERED_FILES ${file})
    if(file MATCHES "\\.cpp$")
      list(APPEND sources ${file})
    else()
      file(RELATIVE_PATH relative ${ARG_ROOT} ${file})
      # A header outside ROOT is private to the layer (included beside its sources): not staged.
      if(relative MATCHES "^\\.\\./")
        continue()
      endif()
      get_filename_component(directory ${stage}/${relative} DIRECTORY)
      file(MAKE_DIRECTORY ${directory})
      file(CREATE_LINK ${file} ${stage}/${relative} SYMBOLIC)
    endif()
  endforeach()

  if(ARG_EXECUTABLE)
    add_executable(${name} ${sources})
    set(scope PRIVATE)
  elseif(sources)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${stage})
  if(ARG_LINKS)
    target_link_libraries(${name} ${scope} ${ARG_LINKS})
  endif()
  set_property(GLOBAL APPEND PROPERTY TESSARINE_LAYERS ${name})
endfunction()

function(tessarine_check_layer_membership)
  get_property(layered GLOBAL PROPERTY TESSARINE_LAYERED_FILES)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.hpp)
    foreach(file ${files})
      if(NOT file IN_LIST layered)
        message(FATAL_ERROR "${file} belongs to no layer: add it to one in its CMakeLists.txt "
                            "(ARCHITECTURE.md says which)")
      endif()
    endforeach()
  endforeach()
endfunction()
