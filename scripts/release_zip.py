"""What verify-release.sh asks of a release zip, read from its directory with zipfile and
never unpacked: whether it can be judged at all, when its entries are dated, which rebuilt
zip shares the most files with it, and how it differs from that one.
  release_zip.py check ZIP ARGUMENT    status 2 and a message when ZIP (named ARGUMENT in
                                       messages) cannot be read as a zip; 1 and a DIFFERENT
                                       line when it holds what no release zip holds; else 0
                                       and the time most of its files carry
  release_zip.py closest ZIP REBUILT...   the rebuilt zip that shares the most names, if any
  release_zip.py compare ZIP REBUILT   the lines that name what differs, with status 1"""

import collections
import hashlib
import stat
import struct
import sys
import time
import zipfile
import zlib

# A release zip holds a handful of entries of a few MiB in all; a zip made to fill the
# memory when read (a zip bomb) is judged from its directory and never read.
MAX_ENTRIES = 64
MAX_FILE_BYTES = 64 << 20
MAX_TOTAL_BYTES = 64 << 20

EXTENDED_TIME = 0x5455  # the Unix times, to the second
UNIX_OWNER = 0x7875  # the Unix owner and group


def extra_fields(info):
    fields, at = {}, 0
    while at + 4 <= len(info.extra):
        tag, size = struct.unpack_from("<HH", info.extra, at)
        fields.setdefault(tag, info.extra[at + 4 : at + 4 + size])
        at += 4 + size
    return fields


def mtime(info):
    """The entry's time in seconds: its extended time field's, as unzip and libarchive take
    it, else the DOS time, which counts in local time."""
    extended = extra_fields(info).get(EXTENDED_TIME, b"")
    if len(extended) >= 5 and extended[0] & 1:
        return struct.unpack_from("<i", extended, 1)[0]
    return int(time.mktime(info.date_time + (0, 0, -1)))


def mode(info):
    """The entry's Unix mode; a zip written without one holds plain files and folders."""
    unix = info.external_attr >> 16
    if stat.S_IFMT(unix):
        return unix
    return (stat.S_IFDIR | 0o755) if info.filename.endswith("/") else (stat.S_IFREG | 0o644)


def owner(info):
    field = extra_fields(info).get(UNIX_OWNER, b"")
    ids = []
    if len(field) >= 2 and field[0] == 1:
        at = 1
        for _ in range(2):
            size = field[at] if at < len(field) else 0
            ids.append(int.from_bytes(field[at + 1 : at + 1 + size], "little"))
            at += 1 + size
    return ids if len(ids) == 2 else [0, 0]


def attribute(info):
    """Its mode and owner as a listing shows them: "-rw-r--r-- 0 0"."""
    uid, gid = owner(info)
    return f"{stat.filemode(mode(info))} {uid} {gid}"


def utc(seconds):
    return time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(seconds))


def is_file(info):
    return stat.S_ISREG(mode(info))


def open_zip(path, argument):
    try:
        return zipfile.ZipFile(path)
    except (zipfile.BadZipFile, OSError, ValueError, EOFError) as error:
        print(f"verify-release.sh: cannot read {argument} as a zip: {error}", file=sys.stderr)
        sys.exit(2)


def check(path, argument):
    name = path.rsplit("/", 1)[-1]
    archive = open_zip(path, argument)
    entries = archive.infolist()

    def different(what, bound="no release zip does"):
        print(f"DIFFERENT: {name} holds {what}; {bound} (it was not unpacked)")
        sys.exit(1)

    sizes = [info.file_size for info in entries]
    if len(entries) > MAX_ENTRIES:
        different(f"{len(entries)} entries", f"no release zip holds more than {MAX_ENTRIES}")
    if sizes and max(sizes) > MAX_FILE_BYTES:
        different(f"a file of {max(sizes)} bytes", f"no release zip holds one over {MAX_FILE_BYTES}")
    if sum(sizes) > MAX_TOTAL_BYTES:
        different(f"{sum(sizes)} bytes in all", f"no release zip holds over {MAX_TOTAL_BYTES}")
    # No release zip holds anything but plain files and folders under its root, each named
    # once: tools keep different copies of a name given twice, so the copy compared need not
    # be the one a player gets.
    listed = set()
    for info in entries:
        entry = info.filename
        parts = entry.rstrip("/").split("/")
        if entry.startswith("/") or ".." in parts:
            different(f"an entry outside its folder, {entry}")
        if not (stat.S_ISREG(mode(info)) or stat.S_ISDIR(mode(info))):
            different(f"{entry}, which is not a file")
        if entry.rstrip("/") in listed:
            different(f"{entry.rstrip('/')} twice")
        listed.add(entry.rstrip("/"))
    # Every entry read through once, within the bounds above: one that cannot be read is
    # refused before anything is rebuilt.
    try:
        damaged = archive.testzip()
        problem = None if damaged is None else f"{damaged} does not match its checksum"
    except (zipfile.BadZipFile, zlib.error, OSError, EOFError, NotImplementedError) as error:
        problem = str(error)
    if problem is not None:
        print(f"verify-release.sh: cannot unpack {argument}: {problem}", file=sys.stderr)
        sys.exit(2)
    # The time most of its files carry: a release's all carry one.
    times = collections.Counter(mtime(info) for info in entries if is_file(info))
    if not times:
        print(f"verify-release.sh: {argument} holds no file", file=sys.stderr)
        sys.exit(2)
    print(min(times, key=lambda seconds: (-times[seconds], seconds)))


def closest(path, rebuilt):
    names = set(open_zip(path, path).namelist())
    best, best_shared = None, 0
    for other in rebuilt:
        shared = len(names & set(open_zip(other, other).namelist()))
        if shared > best_shared:
            best, best_shared = other, shared
    if best:
        print(best)


def first_difference(a, b):
    """The offset of the first byte that differs, or None when one is the other's start."""
    for offset, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return offset
    return None


def compare(path, rebuilt_path):
    given, rebuilt = open_zip(path, path), open_zip(rebuilt_path, rebuilt_path)
    given_entries = {info.filename: info for info in given.infolist()}
    rebuilt_entries = {info.filename: info for info in rebuilt.infolist()}
    differences = 0
    payload, payload_same = None, False
    for entry in dict.fromkeys(list(rebuilt_entries) + list(given_entries)):
        a, b = given_entries.get(entry), rebuilt_entries.get(entry)
        if b is not None and entry.endswith((".dll", ".pdb", ".exe")):
            payload = entry
        if a is None:
            print(f"  {entry}: missing (the rebuilt zip holds it)")
        elif b is None:
            print(f"  {entry}: not in the rebuilt zip")
        else:
            if entry == payload:
                payload_same = True
            content_a = given.read(a) if is_file(a) else b""
            content_b = rebuilt.read(b) if is_file(b) else b""
            if is_file(b) and content_a != content_b:
                if entry == payload:
                    payload_same = False
                offset = first_difference(content_a, content_b)
                if offset is not None:
                    print(f"  {entry}: content differs, first at offset {offset}")
                else:
                    sizes = f"{len(content_a)} bytes, rebuilt {len(content_b)}"
                    print(f"  {entry}: content differs ({sizes})")
            elif attribute(a) != attribute(b):
                print(f"  {entry}: mode and owner {attribute(a)}, rebuilt {attribute(b)} (metadata)")
            elif is_file(b) and mtime(a) != mtime(b):
                print(f"  {entry}: dated {utc(mtime(a))}, rebuilt {utc(mtime(b))} (metadata)")
            else:
                continue
        differences += 1
    # The order of the entries both hold.
    both = set(given_entries) & set(rebuilt_entries)
    given_order = " ".join(entry for entry in given.namelist() if entry in both)
    rebuilt_order = " ".join(entry for entry in rebuilt.namelist() if entry in both)
    if given_order != rebuilt_order:
        print(f"  entries in another order (metadata): {given_order}; rebuilt: {rebuilt_order}")
        differences += 1
    if differences == 0:
        print("  every entry's name, order, content, mode, owner and time is the rebuild's:"
              " the zip's own")
        print("  encoding differs (compression, extra fields, comments)")
    what = "DLL"
    if payload and payload.endswith(".pdb"):
        what = "PDB"
    elif payload and payload.endswith(".exe"):
        what = "tool"
    if payload is None:
        print("  (neither zip holds a DLL, a PDB or the tool)")
    elif payload_same:
        sha = hashlib.sha256(given.read(given_entries[payload])).hexdigest()
        print(f"the {what} itself, {payload}, is the same as the rebuild's (SHA-256 {sha})")
    elif payload in given_entries:
        print(f"the {what} itself, {payload}, differs from the rebuild's")
    else:
        print(f"the {what} itself, {payload}, is missing")


def main(argv):
    if len(argv) == 3 and argv[0] == "check":
        check(argv[1], argv[2])
    elif len(argv) >= 2 and argv[0] == "closest":
        closest(argv[1], argv[2:])
    elif len(argv) == 3 and argv[0] == "compare":
        compare(argv[1], argv[2])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
