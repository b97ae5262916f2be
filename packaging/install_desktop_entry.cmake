# Runs while installing: fills the desktop entry's Exec with the installed program's full path
# and installs the entry. Set by the caller: KL_ENTRY_TEMPLATE, KL_ENTRY_NAME, KL_ENTRY_PROGRAM,
# KL_ENTRY_DESTINATION, KL_ENTRY_WORK_DIR.

# A path with reserved characters is quoted, with the characters that stay special inside
# quotes escaped; a percent sign is doubled (it starts a field code), and the entry file then
# doubles every backslash of the value.
string(REPLACE "%" "%%" exec "${KL_ENTRY_PROGRAM}")
if(exec MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "\\" "\\\\" KL_DESKTOP_EXEC "${exec}")

# One work folder per destination, so that installs to several places can run side by side.
string(MD5 key "$ENV{DESTDIR}|${KL_ENTRY_DESTINATION}")
set(staged "${KL_ENTRY_WORK_DIR}/${key}/${KL_ENTRY_NAME}")
configure_file("${KL_ENTRY_TEMPLATE}" "${staged}" @ONLY)
file(INSTALL DESTINATION "${KL_ENTRY_DESTINATION}" TYPE FILE FILES "${staged}")
