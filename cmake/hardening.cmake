# The distribution's hardening for optimised builds (Release, RelWithDebInfo, MinSizeRel: the
# run command's, the package's and the test command's release build): fortified libc calls,
# stack protectors, a read-only relocation table bound at start-up and position-independent
# programs. Debug builds keep none of it, so that the sanitizers see the plain code.
option(TALVANE_HARDEN "Build optimised configurations with the hardening flags" ON)
if(NOT TALVANE_HARDEN OR TALVANE_SANITIZE OR APPLE)
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
# Fortification needs the optimiser; some compilers define it already, so it is set afresh.
add_compile_options("$<${optimised}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
                    "$<${optimised}:-fstack-protector-strong>")
add_link_options("$<${optimised}:-Wl,-z,relro,-z,now>")
