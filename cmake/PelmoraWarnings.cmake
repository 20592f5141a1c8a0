# Warnings that every target of ours builds with; errors only with
# PELMORA_WERROR. The options are private: no consumer inherits them.
function(pelmora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${PELMORA_WERROR}>:-Werror>)
endfunction()

# GCC 12 at -O3 wrongly reports overlapping copies (-Wrestrict) inside
# std::string's operator+ for `"text" + std::string`: silenced for GCC in
# the sources where it fires only. Call it from the directory that builds
# the sources.
function(pelmora_no_restrict_false_positive)
  set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS
    $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
endfunction()
