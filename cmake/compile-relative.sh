#!/bin/sh
# Compiler launcher for the MSVC-ABI build: names the source file relative to the build
# folder. clang-cl derives the names of anonymous namespaces (in the PDB's types and in RTTI
# names) from the main file's name as given, so an absolute path would make the DLL and PDB
# of every checkout differ. The added prefix map names the file under the source folder's
# fixed name in the debug information, as the absolute paths are.
#   compile-relative.sh SOURCE_DIR COMPILER ARGS... SOURCE_FILE
source_dir=$1
shift
compiler=$1
shift
for last; do :; done
case "$last" in
    "$source_dir"/*) ;;
    *) exec "$compiler" "$@" ;;
esac
relative_dir=$(realpath -s --relative-to=. "$source_dir")
# The arguments again, the last one renamed.
count=$#
for arg; do
    count=$((count - 1))
    if [ $count -eq 0 ]; then
        arg=$relative_dir/${last#"$source_dir"/}
    fi
    set -- "$@" "$arg"
    shift
done
exec "$compiler" "/clang:-ffile-prefix-map=$relative_dir=/MirrelGorvan" "$@"
