# Compile settings shared by every target of the project.
add_library(tamsik_common INTERFACE)
target_compile_features(tamsik_common INTERFACE cxx_std_20)
target_compile_options(tamsik_common INTERFACE -Wall -Wextra)
# Release builds silence the developer log and the application logger.
target_compile_definitions(tamsik_common INTERFACE
  QT_NO_KEYWORDS
  $<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG_OUTPUT TAMSIK_RELEASE_BUILD>
)
