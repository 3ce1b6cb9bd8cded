#!/bin/sh
# Installs Pelk Programmer @PROJECT_VERSION@ for the current user from this unpacked release
# package; no root needed.
#
#   ./install.sh [--root DIR]               install, or update the installation in DIR
#   ./install.sh --uninstall [--root DIR]   remove what the installation wrote
#
# The package's tree (this folder: install.sh, bin/, share/) is copied into the install root
# (default ~/.local/share/pelk-programmer) as versions/<version>, and the link "current" is
# moved onto it in one rename; the tree it replaces stays as "previous" and older ones are
# removed, as the application's own update does in the same root. The desktop integration
# goes under ~/.local: the launcher bin/pelk-programmer (a link to current/bin/pelk-programmer),
# the desktop entry, the icon in the hicolor theme and the AppStream metadata. The root's file
# "installed-files" lists them and the folders made for them, so that --uninstall removes
# exactly those. The user's data folder (~/.local/share/com.kestrune.programmer) is never
# touched. The programmer's udev rule needs root: the installer only prints the command.
set -eu

version=@PROJECT_VERSION@
app_id=com.kestrune.programmer
rule_name=60-pelk-programmer.rules
rules_dir=/etc/udev/rules.d

here=$(cd "$(dirname "$0")" && pwd -P)
case ${XDG_DATA_HOME:-} in
  /*) data_home=$XDG_DATA_HOME ;;
  *) data_home=$HOME/.local/share ;;
esac
case ${XDG_CACHE_HOME:-} in
  /*) cache_home=$XDG_CACHE_HOME ;;
  *) cache_home=$HOME/.cache ;;
esac
bin_home=$HOME/.local/bin
launcher=$bin_home/pelk-programmer
desktop_entry=$data_home/applications/$app_id.desktop
icon=$data_home/icons/hicolor/scalable/apps/$app_id.svg
metainfo=$data_home/metainfo/$app_id.metainfo.xml

fail() {
  echo "install.sh: $*" >&2
  exit 1
}

usage() {
  echo "usage: ./install.sh [--root DIR] | --uninstall [--root DIR]" >&2
  exit 2
}

action=install_package
root=$data_home/pelk-programmer
while [ "$#" -gt 0 ]; do
  case $1 in
    --uninstall) action=uninstall_package ;;
    --root)
      [ "$#" -ge 2 ] && [ -n "$2" ] || usage
      root=$(realpath -m -- "$2")
      shift
      ;;
    -h | --help) usage ;;
    *) usage ;;
  esac
  shift
done
record=$root/installed-files

# The record's lines: "file PATH" for what was written, "dir PATH" for a folder made for it.
recorded() {
  [ -f "$record" ] && grep -Fqx -- "$1" "$record"
}

# Writes what $new_record holds so far as the record, each line once.
save_record() {
  sort -u -- "$new_record" >"$record.new"
  mv -f -- "$record.new" "$record"
}

# Makes folder $1 and its missing parents, noting each one made in $new_record.
make_dir() {
  [ -d "$1" ] && return 0
  make_dir "$(dirname "$1")"
  mkdir -- "$1"
  echo "dir $1" >>"$new_record"
}

# Points link $1 of the root at $2 in one rename.
set_link() {
  ln -sfn -- "$2" "$root/.$1.new"
  mv -fT -- "$root/.$1.new" "$root/$1"
}

link_target() {
  readlink -- "$root/$1" 2>/dev/null || true
}

# Removes what an interrupted install left and the trees neither link names.
remove_unused_trees() {
  current=$(link_target current)
  previous=$(link_target previous)
  for entry in "$root"/versions/* "$root"/versions/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    name=versions/${entry##*/}
    [ "$name" = "$current" ] || [ "$name" = "$previous" ] || rm -rf -- "$entry"
  done
}

# The launcher as a desktop entry's Exec argument: quoted, with the characters the quoting
# reserves and the backslash of the value's own escaping escaped, and "%" doubled.
exec_argument() {
  printf '"%s"' "$(printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')"
}

# Refuses to replace a file of the integration that another installation or the user owns.
check_free() {
  if { [ -e "$1" ] || [ -L "$1" ]; } && ! recorded "file $1"; then
    fail "$1 exists and belongs to another installation or to you; remove it (or uninstall the other installation) first"
  fi
}

install_tree() {
  staging=$(mktemp -d -- "$root/versions/.staging-$version-XXXXXX")
  chmod 0755 -- "$staging"
  cp -RPp -- "$here/install.sh" "$here/bin" "$here/share" "$staging/"
  sync -f -- "$staging"
  target=$root/versions/$version
  if [ -e "$target" ]; then
    rm -rf -- "$root/versions/.trash-$version"
    mv -- "$target" "$root/versions/.trash-$version"
  fi
  mv -- "$staging" "$target"
  current=$(link_target current)
  [ -z "$current" ] || set_link previous "$current"
  set_link current "versions/$version"
  remove_unused_trees
}

write_integration() {
  make_dir "$bin_home"
  make_dir "${desktop_entry%/*}"
  make_dir "${icon%/*}"
  make_dir "${metainfo%/*}"
  for path in "$launcher" "$desktop_entry" "$icon" "$metainfo"; do
    echo "file $path" >>"$new_record"
  done
  ln -sfn -- "$root/current/bin/pelk-programmer" "$launcher"
  ln -sfn -- "$root/current/share/icons/hicolor/scalable/apps/$app_id.svg" "$icon"
  ln -sfn -- "$root/current/share/metainfo/$app_id.metainfo.xml" "$metainfo"
  exec_line="Exec=$(exec_argument "$launcher")"
  while IFS= read -r line; do
    case $line in
      Exec=*) printf '%s\n' "$exec_line" ;;
      *) printf '%s\n' "$line" ;;
    esac
  done <"$root/current/share/applications/$app_id.desktop" >"$desktop_entry.new"
  mv -f -- "$desktop_entry.new" "$desktop_entry"
  # Menus and icon themes watch their folders' times.
  touch -c -- "$data_home/icons/hicolor" "${desktop_entry%/*}"
}

print_next_steps() {
  echo "Pelk Programmer $version is installed in $root."
  case ":$PATH:" in
    *":$bin_home:"*) echo "Start it from the application menu or with: pelk-programmer" ;;
    *)
      echo "Start it from the application menu or with: $launcher"
      echo "($bin_home is not on your PATH yet; logging in again usually adds it.)"
      ;;
  esac
  driver=$root/current/bin/runtime/driver
  if [ -f "$driver/$rule_name" ] && ! cmp -s -- "$driver/$rule_name" "$rules_dir/$rule_name"; then
    echo
    echo "To let your user account open the programmer over USB, install its udev rule once (as root):"
    echo "  sudo \"$driver/install-udev-rule\" \"$driver/$rule_name\" $rules_dir udevadm"
    echo "(or press Install driver on the Settings page of the application)."
  fi
}

install_package() {
  for file in bin/pelk-programmer "${desktop_entry#"$data_home/"}" "${icon#"$data_home/"}" "${metainfo#"$data_home/"}"; do
    case $file in bin/*) ;; *) file=share/$file ;; esac
    [ -f "$here/$file" ] || fail "$here has no $file: run install.sh of a whole unpacked release package"
  done
  [ -x "$here/bin/pelk-programmer" ] || fail "$here/bin/pelk-programmer is not executable"
  if [ -e "$root" ] && [ ! -f "$record" ] && [ ! -L "$root/current" ] && [ -n "$(ls -A -- "$root")" ]; then
    fail "$root holds other files; choose an empty folder or an installation of Pelk Programmer with --root"
  fi
  for path in "$launcher" "$desktop_entry" "$icon" "$metainfo"; do check_free "$path"; done

  new_record=$(mktemp)
  record_kept=
  # Whatever happens next, the record keeps what was made (so that a failed run can be
  # repeated or uninstalled).
  trap '[ -z "$record_kept" ] || save_record; rm -f -- "$new_record"' EXIT
  if [ -f "$record" ]; then cat -- "$record" >>"$new_record"; fi
  make_dir "$root/versions"
  record_kept=yes
  if [ "$(link_target current)" = "versions/$version" ]; then
    echo "Pelk Programmer $version is already the current version in $root; its desktop integration is renewed."
  else
    install_tree
  fi
  write_integration
  print_next_steps
}

uninstall_package() {
  [ -f "$record" ] || [ -L "$root/current" ] || fail "no installation of Pelk Programmer in $root"
  lines=$(cat -- "$record" 2>/dev/null || true)
  printf '%s\n' "$lines" | sed -n 's/^file //p' | while IFS= read -r path; do
    if [ "$path" = "$launcher" ] && [ "$(readlink -- "$path" 2>/dev/null)" != "$root/current/bin/pelk-programmer" ]; then
      echo "Kept $path: it no longer starts this installation."
      continue
    fi
    rm -f -- "$path"
  done
  rm -rf -- "$root/versions"
  rm -f -- "$root/current" "$root/previous" "$root/.current.new" "$root/.previous.new" "$record" "$record.new"
  # The folders made for it, deepest first, where they are empty now.
  printf '%s\n' "$lines" | sed -n 's/^dir //p' | sort -r | while IFS= read -r dir; do
    rmdir -- "$dir" 2>/dev/null || true
  done
  # The application's own caches (web view, window icon) go with it.
  rm -rf -- "${cache_home:?}/$app_id"
  echo "Pelk Programmer is uninstalled from $root."
  echo "Your tasks, rolling codes and settings stay in $data_home/$app_id."
  if [ -f "$rules_dir/$rule_name" ]; then
    echo "The udev rule was installed as root; to remove it too:"
    echo "  sudo rm $rules_dir/$rule_name && sudo udevadm control --reload-rules"
  fi
}

"$action"
