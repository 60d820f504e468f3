# Sourced by scripts that run a client against a built driver library:
# odbc_sandbox DIR LIB DSN URL ZQLIBS [JVM_OPTS] writes a private unixODBC
# configuration into DIR (driver "Tarvex" at LIB, data source DSN whose
# URLString is URL) and a registry file naming the JDBC archives in ZQLIBS,
# and exports what the Driver Manager and the driver read: ODBCSYSINI,
# ODBCINI, HOME, QRX_REGISTRY, and QRX_JVM_OPTS (JVM_OPTS, "-Xrs" when not
# given, with Derby's home and log in DIR).
odbc_sandbox() {
  local dir=$1 lib=$2 dsn=$3 url=$4 zqlibs=$5 opts=${6:--Xrs}
  printf '[Tarvex]\nDriver=%s\nDontDLClose=1\nUsageCount=1\n' "$lib" > "$dir/odbcinst.ini"
  printf '[ODBC Data Sources]\n%s=Tarvex\n\n[%s]\nDriver=Tarvex\nURLString=%s\n' "$dsn" "$dsn" "$url" > "$dir/odbc.ini"
  printf '[HKEY_LOCAL_MACHINE\\Software\\Kestrane Software\\6.0]\nZQLibs=%s\n' "$zqlibs" > "$dir/registry.ini"
  export ODBCSYSINI="$dir" ODBCINI="$dir/odbc.ini" HOME="$dir" QRX_REGISTRY="$dir/registry.ini"
  export QRX_JVM_OPTS="$opts -Dderby.system.home=$dir -Dderby.stream.error.file=$dir/derby.log"
}
