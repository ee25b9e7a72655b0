# gold links the suites' programs three times as fast as the default linker
# (a tenth of a two-core build went into links).
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=gold TAMSIK_LINKER_GOLD)
if(TAMSIK_LINKER_GOLD)
  add_link_options(-fuse-ld=gold)
endif()

# Compile settings shared by every target of the project.
add_library(tamsik_common INTERFACE)
target_compile_features(tamsik_common INTERFACE cxx_std_20)
target_compile_options(tamsik_common INTERFACE -Wall -Wextra)
# In a batch every file is an included one, and GCC takes a coroutine's frame
# that holds a file's private type for a header's ODR hazard.
if(CMAKE_UNITY_BUILD)
  target_compile_options(tamsik_common INTERFACE -Wno-subobject-linkage)
endif()
# Release builds silence the developer log and the application logger.
target_compile_definitions(tamsik_common INTERFACE
  QT_NO_KEYWORDS
  $<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG_OUTPUT TAMSIK_RELEASE_BUILD>
)

# tamsik_precompile(<target> <header>): the target's files start from
# cmake/pch/<header>, parsed once for the target (about half of a file's
# compile time went into the Qt and QCoro headers).
function(tamsik_precompile target header)
  target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/${header})
endfunction()

# tamsik_skip_empty_mocs_pch(<target>): the target's classes are moc'ed from
# its own sources (their .moc includes), so the file AUTOMOC adds for headers
# is empty; with the precompiled header it would still load the whole header
# image (over two seconds a program, for nothing).
function(tamsik_skip_empty_mocs_pch target)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set_source_files_properties("${binary_dir}/${target}_autogen/mocs_compilation.cpp"
    TARGET_DIRECTORY ${target}
    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()
