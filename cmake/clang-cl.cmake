# The shipped Windows build, in Microsoft's C++ ABI: clang-cl and lld-link from Debian,
# Microsoft's open-source STL (third_party/msvc-stl), Wine's C runtime and SDK headers, and
# the runtime stand-ins of msvc-runtime/ for the static parts of Microsoft's runtime
# libraries. Programs run under Wine against its msvcp140, vcruntime140 and ucrtbase.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER clang-cl-19)
set(CMAKE_CXX_COMPILER clang-cl-19)
set(CMAKE_LINKER lld-link-19)
set(CMAKE_AR llvm-lib-19)
set(CMAKE_RC_COMPILER llvm-rc-19)
set(CMAKE_MT llvm-mt-19)
set(MIRREL_MSVC_RUNTIME_STANDIN ON)

# The compiler checks would link a program before the runtime stand-ins exist.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(runtime ${CMAKE_CURRENT_LIST_DIR}/../msvc-runtime)
cmake_path(NORMAL_PATH runtime)
set(wine_include /usr/include/wine/wine)
# Our wrappers first: they #include_next Wine's headers of the same name. The flags are a
# command line: quoted, a folder whose path holds a space stays one argument.
set(includes "/imsvc \"${runtime}/include\" /imsvc \"${runtime}/../third_party/msvc-stl/stl/inc\""
             "/imsvc \"${wine_include}/msvcrt\" /imsvc \"${wine_include}/windows\"")
string(JOIN " " includes ${includes})
# /X: no INCLUDE from the environment. /GS: stack cookies, whose runtime code msvc-runtime/
# stands in for. 19.44 is the compiler version the vendored STL requires. The STL's vector
# algorithms need a CPU-feature variable from Microsoft's closed runtime code. WCHAR is
# wchar_t, as in the SDK.
set(flags "${includes} -fms-compatibility-version=19.44 /DWINE_UNICODE_NATIVE"
          "/X /GS /D_USE_STD_VECTOR_ALGORITHMS=0 /D_ITERATOR_DEBUG_LEVEL=0 /DNOMINMAX /Gy /Gw"
          "/clang:-masm=att")
string(JOIN " " flags ${flags})
set(CMAKE_C_FLAGS_INIT "${flags}")
set(CMAKE_CXX_FLAGS_INIT "${flags} /EHsc")
set(CMAKE_RC_FLAGS_INIT "/I \"${wine_include}/windows\"")

# Only the import libraries made from Wine's DLLs (msvc-runtime/) and the stand-ins: no
# default libraries, which would name Microsoft's. The linker runs in the build folder; a
# relative path keeps that folder's name out of the PDB.
set(link_flags "/NODEFAULTLIB /DEBUG /PDBALTPATH:%_PDB% /OPT:REF /OPT:ICF /INCREMENTAL:NO"
               "/LIBPATH:msvc-runtime/lib")
string(JOIN " " link_flags ${link_flags})
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${link_flags}")
set(CMAKE_C_STANDARD_LIBRARIES "msvcp140.lib vcruntime140.lib ucrtbase.lib kernel32.lib"
    CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "${CMAKE_C_STANDARD_LIBRARIES}" CACHE STRING "" FORCE)

# One heap and one STL with the loader: the release DLL runtime, always.
set(CMAKE_MSVC_RUNTIME_LIBRARY MultiThreadedDLL)
# Debug information in the objects, gathered into a PDB beside each binary by /DEBUG.
set(CMAKE_MSVC_DEBUG_INFORMATION_FORMAT Embedded)

# The compiler checks above compile without linking, so they would "find" a pthreads library;
# Windows threads are what this build uses.
set(CMAKE_HAVE_PTHREAD_H OFF CACHE BOOL "" FORCE)
set(CMAKE_HAVE_LIBC_PTHREAD OFF CACHE BOOL "" FORCE)
set(CMAKE_HAVE_PTHREADS_CREATE OFF CACHE BOOL "" FORCE)
set(CMAKE_HAVE_PTHREAD_CREATE OFF CACHE BOOL "" FORCE)

# LLVM's MASM-compatible assembler, in place of ml64.
set(CMAKE_ASM_MASM_COMPILER llvm-ml-19)
set(CMAKE_ASM_MASM_FLAGS_INIT "-m64")
