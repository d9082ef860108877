#!/usr/bin/env bash
# Debian's archive through an apt configuration of its own: packages and
# source packages are fetched into a folder under the run's work folder, and
# the machine's apt setup and state are read (keys, access settings, package
# status) but never changed. Sourced by the legs that need Debian's files.

# debian_mirror: prints "URI SIGNED_BY" of the first enabled deb entry of the
# machine's apt sources for a Debian suite (the machine's own release or a
# suite alias), both the one-line and the deb822 format; SIGNED_BY is "-"
# when the entry names no keyring file.
debian_mirror() {
  local codename files=()
  codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
  [ -f /etc/apt/sources.list ] && files+=(/etc/apt/sources.list)
  for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && files+=("$f")
  done
  [ ${#files[@]} -gt 0 ] || return 0
  awk -v want="$codename" '
    function wanted(suite) { return suite != "" && (suite == want || suite ~ /^(stable|testing|unstable|sid)$/) }
    function found(uri, keyring) { print uri, (keyring ~ /^\// ? keyring : "-"); done = 1; exit }
    function flush(   n, i, s, u) {
      if (types ~ /(^| )deb( |$)/ && enabled != "no") {
        n = split(suites, s, " ")
        for (i = 1; i <= n; i++) if (wanted(s[i])) { split(uris, u, " "); found(u[1], keyring) }
      }
      types = uris = suites = keyring = enabled = ""
    }
    FNR == 1 { flush() }
    /^[ \t]*#/ { next }
    FILENAME ~ /\.sources$/ {
      if ($0 ~ /^[ \t]*$/) { flush(); next }
      if ($0 ~ /^[ \t]/) next  # a continued value: an inline key, no file name
      key = tolower(substr($0, 1, index($0, ":") - 1))
      value = substr($0, index($0, ":") + 1)
      gsub(/^[ \t]+|[ \t]+$/, "", value)
      if (key == "types") types = value
      else if (key == "uris") uris = value
      else if (key == "suites") suites = value
      else if (key == "signed-by") keyring = value
      else if (key == "enabled") enabled = tolower(value)
      next
    }
    {
      sub(/#.*/, "")
      if ($1 != "deb") next
      i = 2; options = ""
      if ($i ~ /^\[/) {
        for (; i <= NF; i++) { options = options " " $i; if ($i ~ /\]$/) break }
        i++
      }
      keyring = ""
      if (match(options, /signed-by=[^] ]+/)) keyring = substr(options, RSTART + 10, RLENGTH - 10)
      if (wanted($(i + 1))) found($i, keyring)
    }
    END { if (!done) flush() }
  ' "${files[@]}"
}

# private_apt DIR SUITE TYPE...: an apt configuration in DIR whose only
# sources are SUITE's main component on the machine's Debian mirror, one line
# per TYPE (deb, deb-src), and its package lists, fetched. Prints the
# configuration file's path; fails when there is no mirror or the lists
# cannot be fetched. For another system than this one, apt_arch names its
# architecture, apt_status a package state to resolve against (an empty file
# for a new system) and apt_archives where downloaded packages go.
private_apt() {
  local apt=$1 suite=$2 type mirror keyring options="" arch=${apt_arch:-}
  shift 2
  read -r mirror keyring < <(debian_mirror) || true
  if [ -z "${mirror:-}" ]; then
    echo "no Debian mirror in the machine's apt sources" >&2
    return 1
  fi
  [ -z "$arch" ] || options="arch=$arch"
  [ "$keyring" = - ] || options="${options:+$options }signed-by=$keyring"
  [ -z "$options" ] || options="[$options] "
  mkdir -p "$apt/parts" "$apt/preferences.d" "$apt/lists/partial" "$apt/cache/archives/partial"
  for type in "$@"; do echo "$type ${options}${mirror} $suite main"; done > "$apt/sources.list"
  # Nothing of the system's apt configuration is read but its package status,
  # its trusted keys and its access settings (validity checks, proxies).
  {
    echo "Dir::Etc::main \"/dev/null\";"
    echo "Dir::Etc::parts \"$apt/parts\";"
    echo "Dir::Etc::sourcelist \"$apt/sources.list\";"
    echo "Dir::Etc::sourceparts \"$apt/parts\";"
    echo "Dir::Etc::preferences \"/dev/null\";"
    echo "Dir::Etc::preferencesparts \"$apt/preferences.d\";"
    echo "Dir::Etc::trusted \"/etc/apt/trusted.gpg\";"
    echo "Dir::Etc::trustedparts \"/etc/apt/trusted.gpg.d\";"
    echo "Dir::State::lists \"$apt/lists\";"
    echo "Dir::State::status \"${apt_status:-/var/lib/dpkg/status}\";"
    echo "Dir::Cache \"$apt/cache\";"
    [ -z "${apt_archives:-}" ] || echo "Dir::Cache::archives \"$apt_archives\";"
    [ -z "$arch" ] || echo "APT::Architecture \"$arch\"; APT::Architectures { \"$arch\"; };"
    [ -z "$arch" ] || echo "APT::Install-Recommends \"false\";"
    echo "Dir::Cache::pkgcache \"\";"
    echo "Dir::Cache::srcpkgcache \"\";"
    echo "Acquire::Languages \"none\";"
    echo "Acquire::GzipIndexes \"true\";"
    # The work folder is private to root; apt's download user could not write there.
    echo "APT::Sandbox::User \"root\";"
    apt-config dump Acquire::Check-Valid-Until Acquire::Check-Date Acquire::http::Proxy \
      Acquire::https::Proxy
  } > "$apt/apt.conf"
  sed 's/^/apt source: /' "$apt/sources.list" >&2
  # apt-get update reports a source it could not use with "E:" but may still exit 0.
  if ! APT_CONFIG="$apt/apt.conf" apt-get -q update > "$apt/update.log" 2>&1 \
     || grep -q '^E:' "$apt/update.log"; then
    tail -20 "$apt/update.log" >&2
    return 1
  fi
  echo "$apt/apt.conf"
}
