# The Firefox package of the browser extension, Fenwix.xpi: a plain ZIP of the extension's files
# with the Firefox form of manifest.json (background scripts in place of the service worker, the
# add-on id and the Firefox settings, without the Chromium key). The package is unsigned; signing
# it for the add-on store is a release step outside the build.
#
# Included from a CMakeLists.txt, it defines fenwix_firefox_package(). Run as a script
# (cmake -DSOURCE=... -DSTAGE=... -DOUTPUT=... -P firefox_package.cmake) it builds the package.

set(FENWIX_GECKO_ID "extension@fenwix.app")
set(FENWIX_GECKO_MIN_VERSION "128.0")

if(NOT CMAKE_SCRIPT_MODE_FILE)
  # Adds the build step that makes `output` from the extension folder `source` and sets
  # `result_var` to `output`, or to "" when the folder has no manifest yet (then there is no
  # package and the program embeds none).
  function(fenwix_firefox_package source output result_var)
    if(NOT EXISTS ${source}/manifest.json)
      set(${result_var} "" PARENT_SCOPE)
      return()
    endif()
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${source}/*)
    get_filename_component(stage ${output} DIRECTORY)
    set(stage ${stage}/firefox_stage)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DSTAGE=${stage} -DOUTPUT=${output}
              -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      DEPENDS ${inputs} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      COMMENT "Packing the Firefox extension"
      VERBATIM)
    set(${result_var} ${output} PARENT_SCOPE)
  endfunction()
  return()
endif()

# ---- script mode: build the package ----

cmake_minimum_required(VERSION 3.25)

file(READ ${SOURCE}/manifest.json manifest)
string(JSON worker ERROR_VARIABLE no_worker GET "${manifest}" background service_worker)
if(no_worker)
  message(FATAL_ERROR "firefox package: ${SOURCE}/manifest.json has no background service worker")
endif()
set(background "{\"scripts\": [\"${worker}\"]}")
string(JSON type ERROR_VARIABLE no_type GET "${manifest}" background type)
if(NOT no_type)
  string(JSON background SET "${background}" type "\"${type}\"")
endif()
string(JSON manifest SET "${manifest}" background "${background}")
# The key fixes the extension's id in Chromium-family browsers; Firefox takes its id from the gecko
# settings and warns about a key.
string(JSON has_key ERROR_VARIABLE no_key GET "${manifest}" key)
if(NOT no_key)
  string(JSON manifest REMOVE "${manifest}" key)
endif()
string(JSON manifest SET "${manifest}" browser_specific_settings
  "{\"gecko\": {\"id\": \"${FENWIX_GECKO_ID}\", \"strict_min_version\": \"${FENWIX_GECKO_MIN_VERSION}\",
    \"data_collection_permissions\": {\"required\": [\"none\"]}}}")

file(REMOVE_RECURSE ${STAGE})
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${SOURCE} ${SOURCE}/*)
list(REMOVE_ITEM files manifest.json)
foreach(f ${files})
  get_filename_component(dir ${STAGE}/${f} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  file(COPY_FILE ${SOURCE}/${f} ${STAGE}/${f})
endforeach()
file(WRITE ${STAGE}/manifest.json "${manifest}\n")

# manifest.json first, the rest in path order, every entry with one fixed modification time. (The
# ZIP also records the staged files' access and change times, so two builds differ in a few bytes;
# the package step runs only when the extension's files change.)
list(SORT files)
get_filename_component(out_dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${out_dir})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${OUTPUT}.tmp --format=zip "--mtime=2000-01-01 00:00:00 UTC" -- manifest.json ${files}
  WORKING_DIRECTORY ${STAGE}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "firefox package: zip failed")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
