# Runs at install time: fills the templates with the installed paths.
if(IS_ABSOLUTE "${TV_INSTALL_LIBDIR}")
  set(TV_LIBDIR "${TV_INSTALL_LIBDIR}")
else()
  set(TV_LIBDIR "${CMAKE_INSTALL_PREFIX}/${TV_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${TV_INSTALL_DATADIR}")
  set(TV_DATADIR "${TV_INSTALL_DATADIR}")
else()
  set(TV_DATADIR "${CMAKE_INSTALL_PREFIX}/${TV_INSTALL_DATADIR}")
endif()
set(TV_ZQLIBS "${TV_DATADIR}/zqlibs")

set(made "")
foreach(name tarvexu-odbcinst.ini tarvex-odbcinst.ini odbc.ini.sample registry.ini.sample)
  configure_file("${TV_TEMPLATE_SOURCE}/${name}.in" "${TV_TEMPLATE_WORK}/${name}" @ONLY)
  list(APPEND made "${TV_TEMPLATE_WORK}/${name}")
endforeach()
file(INSTALL DESTINATION "${TV_DATADIR}" TYPE FILE FILES ${made})

# The list of what this install put in place, for `make uninstall`: it removes
# these files and nothing else, so databases kept under the same directories
# (the sample's, a network server's) stay. Paths are the final ones, without
# DESTDIR, as the templates name them.
set(TV_MANIFEST "${TV_DATADIR}/installed-files")
set(listed "")
string(LENGTH "$ENV{DESTDIR}" destdir_length)
foreach(f IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  string(FIND "${f}" "$ENV{DESTDIR}" at)
  if(destdir_length GREATER 0 AND at EQUAL 0)
    string(SUBSTRING "${f}" ${destdir_length} -1 f)
  endif()
  string(APPEND listed "${f}\n")
endforeach()
string(APPEND listed "${TV_MANIFEST}\n")
file(WRITE "$ENV{DESTDIR}${TV_MANIFEST}" "${listed}")
message(STATUS "Installing: $ENV{DESTDIR}${TV_MANIFEST}")
