# The fuzz targets: each one's sources, libraries and seed corpora (folders of fuzz/corpus). The
# libFuzzer build (fuzz/CMakeLists.txt) and the plain replay in the test suite (tests/fuzz) both
# take them from here. Crash inputs found later live in fuzz/regressions/<target>.
set(KT48_FUZZ_TARGETS volume ops text)
set(KT48_FUZZ_DIR ${PROJECT_SOURCE_DIR}/fuzz)
set(KT48_FUZZ_DISK ${KT48_FUZZ_DIR}/sparse_disk.cpp ${KT48_FUZZ_DIR}/walk.cpp)

set(KT48_FUZZ_volume_SOURCES ${KT48_FUZZ_DIR}/volume_target.cpp ${KT48_FUZZ_DISK})
# The library's calls and kt48pack's walk of a volume over them.
set(KT48_FUZZ_volume_LIBS kt48pack_core kt48_packer_core)
set(KT48_FUZZ_volume_CORPORA image)

set(KT48_FUZZ_ops_SOURCES ${KT48_FUZZ_DIR}/ops_target.cpp ${KT48_FUZZ_DISK})
set(KT48_FUZZ_ops_LIBS fatvol)
set(KT48_FUZZ_ops_CORPORA image ops)

# kt48pack's parsers, from its library.
set(KT48_FUZZ_text_SOURCES ${KT48_FUZZ_DIR}/text_target.cpp)
set(KT48_FUZZ_text_LIBS kt48pack_core kt48_packer_core)
set(KT48_FUZZ_text_CORPORA text)

# The seed and regression folders of a target, as a list.
function(kt48_fuzz_folders target out)
  set(folders)
  foreach(corpus ${KT48_FUZZ_${target}_CORPORA})
    list(APPEND folders ${KT48_FUZZ_DIR}/corpus/${corpus})
  endforeach()
  list(APPEND folders ${KT48_FUZZ_DIR}/regressions/${target})
  set(${out} ${folders} PARENT_SCOPE)
endfunction()
