#!/bin/sh
# Runs a command with a small file system of its own mounted on a directory, so that
# the command meets a full disk ("No space left on device") as a device's flash does.
# The file system is a tmpfs in a mount namespace of the command's own: nothing
# outside the command sees it, and it is gone when the command ends. Root makes the
# namespace directly (as CI runs); elsewhere a user namespace maps the caller to root.
#   small_fs.sh <size, e.g. 64k> <directory> <program> [args...]
# The directory must exist; what it held is hidden while the command runs. Files may
# be put there first by the command itself (a shell's own lines). Exits 77 when no
# namespace can be made here; otherwise with the command's status.
if [ "$#" -lt 3 ]; then
    echo "usage: small_fs.sh <size> <directory> <program> [args...]" >&2
    exit 2
fi
if [ -z "${KV3_SMALL_FS_INSIDE:-}" ]; then
    export KV3_SMALL_FS_INSIDE=1
    if [ "$(id -u)" -eq 0 ]; then
        exec unshare --mount --propagation private -- /bin/sh "$0" "$@"
    fi
    exec unshare --user --map-root-user --mount --propagation private -- /bin/sh "$0" "$@" || exit 77
fi
unset KV3_SMALL_FS_INSIDE
size=$1 dir=$2
shift 2
mount -t tmpfs -o "size=$size,mode=0777" kv3small "$dir" || exit 77
exec "$@"
