# Sourced by the scripts that fetch Debian source packages: an apt state of
# the build tree's own, so that nothing of the machine's apt changes.
#
#   source scripts/apt-state.sh
#   apt_state DIR      sets apt_options for apt-get and apt-cache
#
# DIR gets a sources list of deb-src entries for the archives the machine's
# apt lists (scripts/apt_sources.py reads /etc/apt, either format or both),
# and its own lists folder and cache; apt's other configuration (proxies,
# keys) stays the machine's. `apt-get "${apt_options[@]}" update` then
# needs no root and writes only under DIR, and the update hooks of
# /etc/apt/apt.conf.d (which refresh the machine's caches) are left out.
# A later call with the same derived entries keeps the indexes fetched.

apt_state() {
  local dir=$1 etc=${SCANLIST_APT_ETC:-/etc/apt}
  mkdir -p "$dir/sources.list.d" "$dir/lists/partial" "$dir/cache/archives/partial"
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/apt_sources.py" "$etc" "$dir/deb-src.sources.new" || return
  if ! cmp -s "$dir/deb-src.sources.new" "$dir/sources.list.d/deb-src.sources"; then
    # Other archives: the indexes of the old ones go.
    rm -rf "$dir/lists" "$dir/cache"
    mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
    mv "$dir/deb-src.sources.new" "$dir/sources.list.d/deb-src.sources"
  else
    rm -f "$dir/deb-src.sources.new"
  fi
  : >"$dir/sources.list"
  printf '%s\n' '#clear APT::Update::Pre-Invoke;' '#clear APT::Update::Post-Invoke;' \
    '#clear APT::Update::Post-Invoke-Success;' >"$dir/apt.conf"
  apt_options=(-c "$dir/apt.conf"
    -o "Dir::Etc::SourceList=$dir/sources.list" -o "Dir::Etc::SourceParts=$dir/sources.list.d"
    -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache")
  # As root, apt downloads as its _apt user, who may not enter a build
  # tree under a private home: the downloads are then made as root.
  if [ "$(id -u)" -eq 0 ] && ! runuser -u _apt -- test -x "$dir/lists/partial" 2>/dev/null; then
    apt_options+=(-o APT::Sandbox::User=root)
  fi
}
