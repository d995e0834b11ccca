#!/usr/bin/env bash
# The agent's programs as a user runs them: remora without a framebuffer,
# the stand-in without a task, with a task that does not read, and with a
# peer whose password is wrong; the password never shows in what they print.
# The stand-in's resource archive holds its catalogue and settings, and a
# task of its task folder runs by its name, its archive password nowhere in
# what the run printed or left.
# Usage: remora_programs.sh BUILD_DIR
set -uo pipefail
build="$1"
remora="$build/products/remora/remora"
standin="$build/products/remora/standin/remora-standin"
peer="$build/products/remora/remora_peer"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}

# No framebuffer under an empty root: a message and status 1.
mkdir -p "$work/empty"
"$remora" --root "$work/empty" >"$work/remora.log" 2>&1
[ $? = 1 ] || fail "remora without a framebuffer did not end with 1"
grep -q "video mode" "$work/remora.log" || fail "remora gave no video-mode message"

# No task anywhere: status 0.
"$standin" --root "$work/empty" >"$work/none.log" 2>&1 || fail "no task did not give 0"

# A task that does not read whole (a version without a dot after its first
# stage): nothing runs, status 1.
mkdir -p "$work/garbled/etc" "$work/tree"
echo data >"$work/tree/file"
cat >"$work/garbled/etc/config" <<XML
<config><batch><stage><backup><archive><file>$work/half.tib</file></archive>
<files><include>$work/tree</include></files></backup></stage>
<version>2</version></batch></config>
XML
"$standin" --root "$work/garbled" >"$work/garbled.log" 2>&1
[ $? = 1 ] || fail "a garbled task did not give 1"
[ ! -e "$work/half.tib" ] || fail "a stage of a garbled task ran"

# A peer with a wrong password is refused (status 1); the run goes on (0).
# The run is slowed (2 MB at 512 KiB a second) so that the peer meets it.
mkdir -p "$work/run/etc"
head -c 2000000 /dev/urandom >"$work/tree/big"
cat >"$work/run/etc/config" <<XML
<config><session_id>c0ffee00-1111-2222-3333-444455556666</session_id>
<authorisation><username>operator</username><password>right-Pa55</password></authorisation>
<batch><stage><backup><archive><file>$work/run.tib</file></archive>
<files><include>$work/tree</include></files>
<speed_limit><disk mode="absolute" value="512"/></speed_limit></backup></stage></batch></config>
XML
printf 'wrong-Pa55\n' >"$work/wrong"
printf 'right-Pa55\n' >"$work/right"
"$peer" --user operator --password-file "$work/wrong" >"$work/peer.log" 2>&1 &
pid=$!
# The owner's peer sees the run to its last report (status 0).
"$peer" --user operator --password-file "$work/right" >"$work/owner.log" 2>&1 &
owner=$!
"$standin" --root "$work/run" >"$work/run.log" 2>&1 || fail "the task's run did not give 0"
wait "$pid"
[ $? = 1 ] || fail "the peer with a wrong password was not refused"
wait "$owner" || fail "the owner's peer did not see the end of the run: $(cat "$work/owner.log")"
grep -q "the run ended: succeeded" "$work/owner.log" || fail "the owner's peer saw no last report"
grep -q "identity: c0ffee00" "$work/peer.log" || fail "the peer saw no identity"
[ -s "$work/run.tib" ] || fail "the task made no archive"
if grep -rq "right-Pa55" "$work"/*.log; then fail "the password was printed"; fi

# The resource archive beside the program holds the catalogue and the
# settings; without it the program stops before it reads anything.
listing="$(unzip -Z1 "$standin.dat" 2>/dev/null)"
for member in remora.msg remora.xml; do
    printf '%s\n' "$listing" | grep -qx "$member" || fail "$member is not in $standin.dat"
done
mkdir -p "$work/bare"
cp "$standin" "$work/bare/remora-standin"
"$work/bare/remora-standin" --root "$work/empty" >"$work/bare.log" 2>&1
[ $? != 0 ] || fail "the stand-in without its archive did not stop"
grep -q "remora.msg" "$work/bare.log" || fail "the stand-in without its archive did not name its catalogue"

# A task of the task folder, found by its name: the folder lies in the
# storage folder that the settings of the archive name ("Tessarin" under the
# maker's "Qorvane"), moved under the work folder.
mkdir -p "$work/storage/Qorvane/Tessarin/Scripts" "$work/home"
cat >"$work/storage/Qorvane/Tessarin/Scripts/nightly.xml" <<XML
<batch><display>Nightly</display><stage><backup><archive><file>$work/nightly.tib</file>
<password>nightly-Arch1ve</password></archive>
<files><include>$work/tree/file</include></files></backup></stage></batch>
XML
HOME="$work/home" ENV_TRACE_STORAGE_DIR="$work/storage" \
    "$standin" --root "$work/empty" --port 0 /script:nightly >"$work/folder.log" 2>&1 ||
    fail "the task of the task folder did not give 0"
[ -s "$work/nightly.tib" ] || fail "the task of the task folder made no archive"
# The task's archive password (written in clear, as a task may be) is in
# nothing the run printed or left in its storage and home folders, the task
# itself aside; the archive opens with it and not without.
if grep -rq --exclude-dir=Scripts "nightly-Arch1ve" "$work/storage" "$work/home" "$work"/*.log; then
    fail "the archive password was printed or logged"
fi
printf 'nightly-Arch1ve' >"$work/nightly.pw"
"$build/products/image_tool/image_tool" list "$work/nightly.tib" --password-file "$work/nightly.pw" \
    >"$work/list.out" 2>&1 || fail "the task's archive does not open with its password"
if "$build/products/image_tool/image_tool" list "$work/nightly.tib" >/dev/null 2>&1; then
    fail "the task's archive opens without its password"
fi

[ "$failed" = 0 ] && echo "all checks passed"
exit "$failed"
