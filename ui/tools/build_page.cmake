# Builds the page's output folder: index.html plus the script and the style sheet under names that
# carry a hash of their content, so the web view never serves a stale copy from its cache.
# Run as: cmake -DPAGE_SOURCE_DIR=<ui> -DPAGE_OUTPUT_DIR=<dist> -P build_page.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var PAGE_SOURCE_DIR PAGE_OUTPUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_page.cmake needs -D${var}=...")
  endif()
endforeach()

set(document "${PAGE_SOURCE_DIR}/index.html")
file(READ "${document}" html)

# Each asset: the reference in the source document, the source file, the output's extension.
set(assets "/src/main.js|src/main.js|js" "/src/style.css|src/style.css|css")

# Old hashed files must not linger: the folder is embedded whole.
file(REMOVE_RECURSE "${PAGE_OUTPUT_DIR}")
file(MAKE_DIRECTORY "${PAGE_OUTPUT_DIR}/assets")

foreach(asset IN LISTS assets)
  string(REPLACE "|" ";" parts "${asset}")
  list(GET parts 0 reference)
  list(GET parts 1 source)
  list(GET parts 2 extension)
  file(SHA256 "${PAGE_SOURCE_DIR}/${source}" hash)
  string(SUBSTRING "${hash}" 0 10 hash)
  set(name "/assets/index-${hash}.${extension}")

  # The reference must appear exactly once, as a quoted attribute value, or the document would
  # point at a file that is not there.
  string(REPLACE "\"${reference}\"" "" without "${html}")
  string(LENGTH "${html}" with_length)
  string(LENGTH "${without}" without_length)
  string(LENGTH "\"${reference}\"" reference_length)
  math(EXPR removed "${with_length} - ${without_length}")
  if(NOT removed EQUAL reference_length)
    message(FATAL_ERROR "${document} must refer to \"${reference}\" exactly once")
  endif()
  string(REPLACE "\"${reference}\"" "\"${name}\"" html "${html}")
  file(COPY_FILE "${PAGE_SOURCE_DIR}/${source}" "${PAGE_OUTPUT_DIR}${name}")
endforeach()

file(WRITE "${PAGE_OUTPUT_DIR}/index.html" "${html}")
