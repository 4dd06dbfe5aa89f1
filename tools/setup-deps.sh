# Sourced by the scripts that build or run something: installs the Debian packages of the groups
# a script names, running apt-get only when one is missing.
#
#   install_missing_packages build demo     # what ./demo.sh needs
#
# Each package belongs to exactly one group; a script that needs several names them all.
declare -gA UPDATER_PACKAGE_GROUPS=(
    # Configuring and building the updater, zandro-pack and the test keys (minisign).
    [build]="cmake ninja-build g++ pkg-config
             qtbase5-dev qtbase5-dev-tools libqt5network5 qttools5-dev qttools5-dev-tools
             liblzma-dev libsodium-dev libxcb1-dev minisign"
    # Running whole passes: the demo and the end-to-end tests start Xvfb, nginx with a
    # certificate made by openssl, and answer the windows with xdotool; CJK text needs a font.
    [demo]="python3 xvfb xauth xdotool x11-utils nginx-light openssl fonts-wqy-microhei"
    # The test suite beyond the demo's programs: GoogleTest, and the LZMA encoders whose output
    # the unpacker is checked against.
    [test]="libgtest-dev xz-utils lzma-alone"
    # The peers the benchmarks measure against.
    [bench]="libbenchmark-dev libxml2-dev libexpat1-dev curl"
    [fuzz]="clang-14 libclang-rt-14-dev"
    [memcheck]="valgrind"
)

# Installs every package of the named groups (of all groups when none is named) that is not
# installed yet. Returns 2 for a group that does not exist, apt-get's status otherwise.
install_missing_packages() {
    local group p
    local -a groups=("$@") wanted=() missing=()
    [ ${#groups[@]} -eq 0 ] && groups=("${!UPDATER_PACKAGE_GROUPS[@]}")
    for group in "${groups[@]}"; do
        if [ -z "${UPDATER_PACKAGE_GROUPS[$group]+set}" ]; then
            echo "install_missing_packages: no package group '$group'" >&2
            return 2
        fi
        # shellcheck disable=SC2206 # the group is a list of words
        wanted+=(${UPDATER_PACKAGE_GROUPS[$group]})
    done
    for p in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "==> installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
