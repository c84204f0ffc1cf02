# Sourced by the scripts that run Windows programs under Wine (scripts/wine-tests.sh,
# scripts/logo-screenshots.sh): one wineserver for each of the tests' prefixes, started before the
# first program and ended after the last.
#
# A wineserver that Wine starts on demand ends a few seconds after its last program; a program
# that connects in that moment is accepted by the server that is going away and fails with
# "wine client error:0: recvmsg: Connection reset by peer", before its first line. Under load
# that moment comes often: right after a prefix is made, and in any gap between two tests.
# A persistent server has no such moment.
#
#   wine_session_start WINE_RUN PREFIX [VAR=VALUE...]   makes the prefix (if missing) with the
#                      given settings through wine-run.sh, then starts its persistent server
#   wine_session_end   ends every server started here, and their programs; the caller's EXIT
#                      trap calls it, so that a failed run leaves no server behind
#
# The first program of a server starts Wine's own services (services.exe, plugplay, rpcss...),
# and they keep the standard handles they were given for as long as the server lives. So the
# first program after the server's start is a bare "cmd /c exit" with every handle on /dev/null:
# a test's output pipe given to a service would never close, and ctest would wait for it.
wine_session_prefixes=()

wine_session_start() {
    local wine_run=$1 prefix=$2
    shift 2
    # Makes the prefix with its settings; its own server ends with the making.
    env WINEPREFIX="$prefix" "$@" timeout 300 "$wine_run" cmd /c exit < /dev/null > /dev/null 2>&1
    WINEPREFIX=$prefix timeout 60 wineserver -w 2> /dev/null || true
    # Persistent for 15 minutes after the last program: longer than any gap in a run, and a
    # harness killed without its clean-up leaves no server for longer than that.
    WINEPREFIX=$prefix wineserver -p900
    env WINEPREFIX="$prefix" "$@" timeout 120 "$wine_run" cmd /c exit < /dev/null > /dev/null 2>&1
    wine_session_prefixes+=("$prefix")
}

wine_session_end() {
    local prefix
    for prefix in "${wine_session_prefixes[@]}"; do
        WINEPREFIX=$prefix wineserver -k 2> /dev/null || true
        WINEPREFIX=$prefix timeout 60 wineserver -w 2> /dev/null || true
    done
    wine_session_prefixes=()
}
