# kt48pack_add_image(<name> PROJECT <file.ini> USER_IMAGE <path> [SYSTEM_IMAGE <path>]
#                    [OPTIONS <build option>...] [ALL])
#
# Adds a target <name> that builds a device's images with `kt48pack build --project <file.ini>`:
# the user image at USER_IMAGE and, when the project has a system region, the system image at
# SYSTEM_IMAGE (both override the project's own image paths), with OPTIONS appended to the
# command line (they override the project file too). ALL builds them with the default target.
# A relative PROJECT is taken from the current source folder, relative images go to the current
# binary folder.
#
# kt48pack writes a depfile that names every input of the images: the project file, the loader,
# the root file, each registered file and each folder of each tree. Ninja and the Makefile
# generators read it, so the images are rebuilt exactly when one of them changed or a file was
# added to or removed from a tree, and the plug-in module the build uses is pinned to this
# package's (--module), which is an input too.

cmake_policy(PUSH)
cmake_policy(VERSION 3.20) # CMP0116: depfile paths relative to this binary folder (ours are absolute)

function(kt48pack_add_image name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ALL" "PROJECT;USER_IMAGE;SYSTEM_IMAGE" "OPTIONS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kt48pack_add_image: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_PROJECT OR NOT arg_USER_IMAGE)
    message(FATAL_ERROR "kt48pack_add_image(${name}): PROJECT and USER_IMAGE are required")
  endif()
  get_filename_component(project "${arg_PROJECT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(outputs "")
  set(image_options "")
  set(folders "")
  foreach(which USER SYSTEM)
    if(arg_${which}_IMAGE)
      get_filename_component(image "${arg_${which}_IMAGE}" ABSOLUTE
                             BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
      get_filename_component(folder "${image}" DIRECTORY)
      string(TOLOWER "${which}" option)
      list(APPEND outputs "${image}")
      list(APPEND image_options "--${option}-image" "${image}")
      list(APPEND folders "${folder}")
    endif()
  endforeach()
  set(depfile "${CMAKE_CURRENT_BINARY_DIR}/${name}.d")
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND "${CMAKE_COMMAND}" -E make_directory ${folders}
    COMMAND kt48pack::kt48pack build --project "${project}" ${image_options}
            --module "$<TARGET_FILE:kt48pack::module>" --depfile "${depfile}" ${arg_OPTIONS}
    DEPENDS "${project}" "$<TARGET_FILE:kt48pack::module>" "$<TARGET_FILE:kt48pack::kt48pack>"
    DEPFILE "${depfile}"
    COMMENT "kt48pack: building the images of ${arg_PROJECT}"
    VERBATIM)
  if(arg_ALL)
    add_custom_target(${name} ALL DEPENDS ${outputs})
  else()
    add_custom_target(${name} DEPENDS ${outputs})
  endif()
endfunction()

cmake_policy(POP)
