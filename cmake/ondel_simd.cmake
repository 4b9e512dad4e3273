# The SIMD layer: Highway (Debian libhwy-dev). Kernels are compiled once per
# instruction set the compiler can target and the widest one the processor
# has is chosen at run time, which needs the Highway library of the target
# architecture. A cross build without that library compiles each kernel for
# the target's baseline only (NEON on arm64) and needs no library at all.

if(TARGET hwy::hwy)
  # A static build of Highway's source (cmake/ondel_static_deps.cmake), for
  # a libondel.so that needs no libhwy.so.
  get_target_property(ONDEL_HWY_INCLUDE_DIR hwy::hwy INTERFACE_INCLUDE_DIRECTORIES)
else()
  find_path(ONDEL_HWY_INCLUDE_DIR hwy/highway.h REQUIRED)
endif()
if(TARGET hwy::hwy)
elseif(NOT CMAKE_CROSSCOMPILING)
  find_package(hwy CONFIG QUIET)
elseif(CMAKE_LIBRARY_ARCHITECTURE)
  # Only the target architecture's copy (a Debian multiarch package such as
  # libhwy-dev:arm64), never the build machine's.
  find_library(ONDEL_HWY_LIBRARY hwy
    PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} NO_DEFAULT_PATH)
endif()

# ondel_use_simd(<target>): builds <target>'s kernels with the SIMD layer.
function(ondel_use_simd target)
  target_include_directories(${target} SYSTEM PUBLIC ${ONDEL_HWY_INCLUDE_DIR})
  if(TARGET hwy::hwy)
    target_link_libraries(${target} PUBLIC hwy::hwy)
  elseif(ONDEL_HWY_LIBRARY)
    target_link_libraries(${target} PUBLIC ${ONDEL_HWY_LIBRARY})
  else()
    target_compile_definitions(${target} PUBLIC HWY_COMPILE_ONLY_STATIC=1)
  endif()
  # Kernels compiled for wider units must round like the baseline copy: no
  # multiply-add contraction unless the code asks for it (std::fma).
  target_compile_options(${target} PRIVATE -ffp-contract=off)
endfunction()
