# Static builds of Debian's sources of kissfft and Highway, for device builds:
# a phone has neither libkissfft-float.so nor libhwy.so, so libondel.so links
# them in and needs nothing but the system's runtime. The host build (make)
# links Highway statically too: Debian's libhwy.so spends milliseconds timing
# its clock when it is loaded, and a static link leaves that part out.
# scripts/fetch-debian-source.sh fetches the source of the installed version.
#   ONDEL_KISSFFT_SOURCE_DIR  kissfft source (empty: Debian's shared library)
#   ONDEL_HWY_SOURCE_DIR      Highway source (empty: Debian's shared library)
# Each defines the imported target the rest of the build uses
# (kissfft::kissfft-float, hwy::hwy).
include(ExternalProject)

set(ONDEL_KISSFFT_SOURCE_DIR "" CACHE PATH
  "kissfft source to build and link statically (empty: the shared library)")
set(ONDEL_HWY_SOURCE_DIR "" CACHE PATH
  "Highway source to build and link statically (empty: the shared library)")

# Settings every static build shares: this build's compilers, compiler cache
# and toolchain, position-independent code (it ends up in a shared library),
# and the third party's own warnings left alone.
set(ondel_static_common -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_INSTALL_LIBDIR=lib
  -DBUILD_SHARED_LIBS=OFF)
foreach(var CMAKE_TOOLCHAIN_FILE CMAKE_C_COMPILER CMAKE_CXX_COMPILER
    CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER)
  if(${var})
    list(APPEND ondel_static_common -D${var}=${${var}})
  endif()
endforeach()

if(ONDEL_KISSFFT_SOURCE_DIR)
  set(prefix ${CMAKE_BINARY_DIR}/kissfft-static)
  set(kissfft_cflags -w)
  if(EMSCRIPTEN)
    # The WebAssembly build's SIMD flag (web/wasm/CMakeLists.txt), so that
    # the transforms are vectorised as the kernels are.
    string(APPEND kissfft_cflags " ${CMAKE_C_FLAGS}")
  endif()
  ExternalProject_Add(kissfft_static
    SOURCE_DIR ${ONDEL_KISSFFT_SOURCE_DIR}
    CMAKE_ARGS ${ondel_static_common} -DCMAKE_INSTALL_PREFIX=${prefix}
      -DKISSFFT_STATIC=ON -DKISSFFT_DATATYPE=float -DKISSFFT_TEST=OFF
      -DKISSFFT_TOOLS=OFF -DKISSFFT_PKGCONFIG=OFF -DKISSFFT_OPENMP=OFF
      # Debian builds it with -O3.
      -DCMAKE_C_FLAGS_RELEASE=-O3 "-DCMAKE_C_FLAGS=${kissfft_cflags}"
    BUILD_BYPRODUCTS ${prefix}/lib/libkissfft-float.a)
  file(MAKE_DIRECTORY ${prefix}/include/kissfft)
  add_library(kissfft::kissfft-float STATIC IMPORTED GLOBAL)
  set_target_properties(kissfft::kissfft-float PROPERTIES
    IMPORTED_LOCATION ${prefix}/lib/libkissfft-float.a
    # Both spellings the sources use: <kiss_fft.h> and <kissfft/kiss_fft.h>.
    INTERFACE_INCLUDE_DIRECTORIES "${prefix}/include/kissfft;${prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS kiss_fft_scalar=float)
  add_dependencies(kissfft::kissfft-float kissfft_static)
endif()

if(ONDEL_HWY_SOURCE_DIR)
  set(prefix ${CMAKE_BINARY_DIR}/hwy-static)
  set(hwy_args)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    # As Debian builds it for armhf: no ARMv7 NEON copts (the baseline has no
    # NEON; it is chosen at run time) and GCC's psabi notes off. Highway's
    # run-time check tests the kernel's HWCAP_NEON and HWCAP_VFPv4 bits,
    # which glibc's <sys/auxv.h> does not define on 32-bit ARM (it names
    # them HWCAP_ARM_*): without the kernel's header the check is compiled
    # out and every processor runs the scalar kernels.
    list(APPEND hwy_args -DHWY_CMAKE_ARM7=OFF "-DCMAKE_CXX_FLAGS=-Wno-psabi -include asm/hwcap.h")
  endif()
  ExternalProject_Add(hwy_static
    SOURCE_DIR ${ONDEL_HWY_SOURCE_DIR}
    CMAKE_ARGS ${ondel_static_common} -DCMAKE_INSTALL_PREFIX=${prefix}
      -DHWY_ENABLE_CONTRIB=OFF -DHWY_ENABLE_EXAMPLES=OFF -DHWY_ENABLE_TESTS=OFF
      -DBUILD_TESTING=OFF -DHWY_ENABLE_INSTALL=ON ${hwy_args}
    BUILD_BYPRODUCTS ${prefix}/lib/libhwy.a)
  file(MAKE_DIRECTORY ${prefix}/include)
  add_library(hwy::hwy STATIC IMPORTED GLOBAL)
  set_target_properties(hwy::hwy PROPERTIES
    IMPORTED_LOCATION ${prefix}/lib/libhwy.a
    INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include)
  add_dependencies(hwy::hwy hwy_static)
endif()
