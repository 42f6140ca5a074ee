# Installs the build into a fresh prefix and builds the minimal client against it the way a client
# outside the tree does: through the installed pkg-config file. Fails on any step.
#   cmake -DBUILD=<build dir> -DSOURCE=<source dir> -P InstallCheck.cmake
set(prefix ${BUILD}/install-check)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
file(GLOB_RECURSE pc_files ${prefix}/*/QLBScanSDK.pc)
if(NOT pc_files)
  message(FATAL_ERROR "no QLBScanSDK.pc installed")
endif()
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
execute_process(COMMAND pkg-config --cflags --libs QLBScanSDK
                OUTPUT_VARIABLE flags RESULT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT found EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know QLBScanSDK")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND cc ${SOURCE}/examples/minimal_client.c ${flags} -o ${prefix}/minimal_client
                RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the minimal client does not build against the installed driver")
endif()
foreach(file include/QLBScanSDK.h lib/udev/rules.d/60-kr5170.rules bin/kr5170-scan share/man/man1/kr5170-scan.1)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "${file} is not installed")
  endif()
endforeach()
file(REMOVE_RECURSE ${prefix})
