# Each library of src/ sees only its own include root and those beneath it.
# One include per case is preprocessed with exactly the include folders that
# the library's own sources get (FOLDERS/<library>.txt, written by the build),
# and must be found or not. Cases that must be found show that the compiler
# runs at all, so a missing compiler cannot pass the other cases.
#   cmake -DCXX=<compiler> -DFOLDERS=<dir> -DSOURCE_DIR=<repo> -DWORK=<dir> -P includes.test.cmake
cmake_minimum_required(VERSION 3.25)
set(cases
  # library                  include                                       found
  "pemo_platform_core        shell/app.hpp                                 no"
  "pemo_platform_desktop     shell/app.hpp                                 no"
  "pemo_platform_activity    state/config.hpp                              no"
  "pemo_state                monitor/sampler.hpp                           no"
  "pemo_monitor              backend/commands.hpp                          no"
  "pemo_backend              manifest/manifest.hpp                         no"
  "pemo_manifest             shell/app.hpp                                 no"
  "pemo_page                 state/config.hpp                              no"
  "pemo_minisign             platform/http/http_client.hpp                 no"
  "pemo_platform_core        platform/system/files.hpp                     no"
  "pemo_platform_system      platform/activity/activity_source.hpp         no"
  "pemo_platform_activity    platform/desktop/tray/tray.hpp                no"
  "pemo_platform_http        platform/credentials/credential_store.hpp     no"
  "pemo_platform_credentials platform/http/http_client.hpp                 no"
  "pemo_platform_desktop     platform/activity/activity_source.hpp         no"
  "pemo_platform_desktop     platform/instance/gio_single_instance.hpp     no"
  "pemo_platform_instance    platform/desktop/window/desktop.hpp           no"
  "pemo_platform_core        platform/core/result.hpp                      yes"
  "pemo_platform_activity    platform/system/environment.hpp               yes"
  "pemo_platform_desktop     platform/desktop/tray/tray.hpp                yes"
  "pemo_platform_instance    platform/instance/gio_single_instance.hpp     yes"
  "pemo_state                platform/credentials/credential_store.hpp     yes"
  "pemo_monitor              state/text.hpp                                yes"
  "pemo_shell                backend/commands.hpp                          yes"
  "pemo_shell                platform/instance/gio_single_instance.hpp     yes"
  "pemo                      shell/command_line.hpp                        yes")

# the compiler's own folders: given again with -I, they would come too early
file(STRINGS ${FOLDERS}/implicit.txt implicit)
set(failures)
set(seen)
set(index 0)
foreach(case IN LISTS cases)
  string(REGEX MATCHALL "[^ ]+" fields "${case}")
  list(GET fields 0 library)
  list(GET fields 1 header)
  list(GET fields 2 expected)
  file(STRINGS ${FOLDERS}/${library}.txt folders)
  if(NOT library IN_LIST seen)
    list(APPEND seen ${library})
    foreach(folder IN LISTS folders)
      # the sources themselves are reached only through the roots' links
      if(folder STREQUAL "${SOURCE_DIR}/src" OR folder MATCHES "^${SOURCE_DIR}/src/")
        list(APPEND failures "${library} has ${folder} on its include path")
      endif()
    endforeach()
  endif()
  list(REMOVE_ITEM folders ${implicit})
  list(TRANSFORM folders PREPEND "-I")
  math(EXPR index "${index} + 1")
  set(source ${WORK}/case${index}.cpp)
  file(WRITE ${source} "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} -std=c++20 -E -o /dev/null ${folders} ${source}
                  RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_QUIET)
  if(expected STREQUAL "yes" AND NOT status EQUAL 0)
    list(APPEND failures "${library} cannot include ${header}: ${errors}")
  elseif(expected STREQUAL "no")
    if(status EQUAL 0)
      list(APPEND failures "${library} can include ${header}")
    endif()
    string(FIND "${errors}" "${header}" named)
    if(NOT status EQUAL 0 AND (named EQUAL -1 OR NOT errors MATCHES "No such file|file not found"))
      list(APPEND failures "${library} including ${header} failed otherwise: ${errors}")
    endif()
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "${index} includes checked")
