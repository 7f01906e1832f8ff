# cpack pre-build script of the Debian package: the staged ELF files stripped as Debian's dh_strip
# strips them (debugging symbols, and the .comment and .note sections naming the compiler), and
# the package's Depends from dpkg-shlibdeps on them.
#
# CPack's own CPACK_DEBIAN_PACKAGE_SHLIBDEPS runs the same dpkg-shlibdeps, but it also gives the
# package postinst and postrm scripts that call ldconfig whenever a shared object lies below
# /usr/lib, the plug-in module in its private folder too: needless (the dynamic linker never
# searches that folder), flagged by lintian, and a postrm keeps a removed package as 'rc'.
#
# Runs inside cpack: CPACK_TEMPORARY_INSTALL_DIRECTORY is the staged root, CPACK_KT48_STRIP the
# toolchain's strip (set in the project's CMakeLists.txt).

file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
set(elf_files "")
foreach(file IN LISTS staged)
  if(NOT IS_SYMLINK "${file}")
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      list(APPEND elf_files "${file}")
    endif()
  endif()
endforeach()
if(NOT elf_files)
  message(FATAL_ERROR "no ELF file below ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()

foreach(file IN LISTS elf_files)
  execute_process(COMMAND "${CPACK_KT48_STRIP}" --strip-unneeded --remove-section=.comment
                          --remove-section=.note "${file}"
                  RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "strip ${file}: ${error}")
  endif()
endforeach()

# dpkg-shlibdeps wants to run in a source package's folder: an empty debian/control will do.
set(work "${CPACK_TEMPORARY_DIRECTORY}/../kt48-shlibdeps")
file(REMOVE_RECURSE "${work}")
file(WRITE "${work}/debian/control" "")
execute_process(COMMAND dpkg-shlibdeps -O ${elf_files}
                WORKING_DIRECTORY "${work}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
file(REMOVE_RECURSE "${work}")
if(NOT result EQUAL 0 OR NOT output MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps (dpkg-dev) found no Depends: ${output}${error}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
