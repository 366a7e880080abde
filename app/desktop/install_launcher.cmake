# Run by `cmake --install`: writes the launcher whose Exec names the installed program, quoted as
# the Desktop Entry format asks, and records it in the install manifest like every other file.
#   QV_LAUNCHER_TEMPLATE  the template
#   QV_LAUNCHER_FILE      where the launcher goes, under the install prefix
#   QV_LAUNCHER_PROGRAM   the installed program

# GLib looks for the program of an Exec line before it undoes the "%%" that stands for "%", so a
# desktop that launches through it finds no program whose path holds a "%".
if(QV_LAUNCHER_PROGRAM MATCHES "[\t\r\n%]")
  message(FATAL_ERROR "A launcher cannot name a program whose path holds a line break, a tab or a \"%\": "
                      "${QV_LAUNCHER_PROGRAM}")
endif()

# An Exec argument with a reserved character is quoted, with ", `, $ and \ escaped inside the
# quotes; then the line is a string value, whose backslashes are doubled.
set(exec "${QV_LAUNCHER_PROGRAM}")
if(exec MATCHES "[ \"'\\\\><~|&;$*?#()`]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "\\" "\\\\" exec "${exec}")
# The template's only placeholder; configure_file's ${} expansion is off (@ONLY).
set(QV_LAUNCHER_EXEC "${exec}")

set(target "$ENV{DESTDIR}${QV_LAUNCHER_FILE}")
message(STATUS "Installing: ${target}")
configure_file("${QV_LAUNCHER_TEMPLATE}" "${target}" @ONLY)
# The manifest names files as they are under the prefix, without DESTDIR.
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${QV_LAUNCHER_FILE}")
