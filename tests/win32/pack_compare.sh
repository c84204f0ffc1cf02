#!/usr/bin/env bash
# orvane-pack.exe under Wine against the Linux orvane-pack: both run in the same folder on the
# same inputs, named by the same relative paths, and must give the same bytes: the update
# executable of a mode-4 package (with a further file of a non-ASCII name, which both write in
# Windows-1252), the output of list, extract and verify (plain and --json), the extracted files,
# the summary, the refusals and warnings of create (their messages and exit status), and the
# refusal of an output that is one of the inputs. Wine is called
# directly here, not through wine-run.sh, so that every byte of the output, a carriage return
# included, is compared.
#
#   pack_compare.sh NATIVE_PACK MAKE_SAMPLES PACK_EXE STUB_EXE KAVOUSB_DLL WINE_RUN WINE
#                   WINEPREFIX WORKDIR
set -euo pipefail
native=$1 make_samples=$2 pack_exe=$3 stub=$4 kavousb=$5 wine_run=$6 wine=$7 prefix=$8
work="$9/pack-compare"

fail() { echo "pack compare: FAILED: $*" >&2; exit 1; }
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/linux" "$work/windows" "$work/in"
cd "$work"

# The inputs, under relative names that both tools are given alike.
mapfile -t lines < <("$make_samples" in/samples --mode 4)
images=()
for line in "${lines[@]}"; do
    role=${line%%$'\t'*} value=${line#*$'\t'}
    case $role in
        image) images+=("$value") ;;
        logo) logo=$value ;;
        codec) codec=$value ;;
        language) language=$value ;;
    esac
done
[ ${#images[@]} -eq 2 ] || fail "orvane-make-samples gave ${#images[@]} images for mode 4"
cp "$stub" in/OrvaneUpdate.exe
cp "$kavousb" in/KavoUSB.dll
cp "$pack_exe" in/orvane-pack.exe
printf 'Logo: see the marketing folder\n' > in/notes.txt
# A name with a letter beyond ASCII, as a vendor's shell gives it (UTF-8): the Linux tool writes
# it in Windows-1252 for the Windows stub, as the Windows tool gets it from Windows.
accented=$'in/Cod\xC3\xA9c.dll'
printf 'a codec the updater never loads\n' > "$accented"
printf '[MAIN]\r\n1=no texts for the window\r\n' > in/main-only.ini

"$wine_run" cmd /c exit  # makes the prefix with the tests' settings when it is missing

# Runs one command with both tools; their stdout, stderr and exit status go to linux/NAME.* and
# windows/NAME.*. The Windows tool writes into windows/, the Linux one into linux/: OUT in the
# arguments stands for that folder.
both() {
    local name=$1
    shift
    local args=("$@") linux_args=() windows_args=()
    for a in "${args[@]}"; do
        linux_args+=("${a//OUT/linux}")
        windows_args+=("${a//OUT/windows}")
    done
    local status=0
    "$native" "${linux_args[@]}" > "linux/$name.out" 2> "linux/$name.err" || status=$?
    echo "$status" > "linux/$name.status"
    status=0
    WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
        "$wine" in/orvane-pack.exe "${windows_args[@]}" > "windows/$name.out" \
        2> "windows/$name.err" || status=$?
    echo "$status" > "windows/$name.status"
    for part in out err status; do
        # The one place where the two may differ is the folder each writes into.
        if ! cmp -s <(sed 's#linux#OUT#g' "linux/$name.$part") \
                    <(sed 's#windows#OUT#g' "windows/$name.$part"); then
            diff <(cat -A "linux/$name.$part") <(cat -A "windows/$name.$part") | head -20 >&2
            fail "$name: the $part of orvane-pack.exe differs from the Linux tool's"
        fi
    done
    echo "pack compare: $name: same output (exit status $(cat "linux/$name.status"))"
}

# The create command line into OUT/OUT_NAME with these inputs, in the array args.
create_args() {
    local stub=$1 out=$2 first_image=$3 language_file=$4 logo_file=$5
    args=(create --stub "$stub" --out "OUT/$out" --mode 4 --image "$first_image"
          --image "${images[1]}" --library in/KavoUSB.dll --file "$codec" --file "$accented"
          --language "$language_file" --logo "$logo_file" --label " Orvane 2026.12.18")
}

both help --help
both version --version
both create-help create --help
create_args in/OrvaneUpdate.exe Update.exe "${images[0]}" "$language" "$logo"
both create "${args[@]}"
[ "$(cat linux/create.status)" = 0 ] || fail "create: $(cat linux/create.err)"
grep -q "^wrote 'linux/Update.exe': " linux/create.out || fail "create printed no summary"
cmp linux/Update.exe windows/Update.exe || fail "the two update executables differ"
echo "pack compare: the update executables are the same $(stat -c %s linux/Update.exe) bytes"
both list list OUT/Update.exe
grep -q $'\tCod\xE9c.dll$' linux/list.out || fail "the non-ASCII name is not in Windows-1252"
both list-json list --json OUT/Update.exe
both verify verify OUT/Update.exe
[ "$(cat linux/verify.status)" = 0 ] || fail "verify: $(cat linux/verify.out)"
both verify-json verify --json OUT/Update.exe
both extract extract OUT/Update.exe OUT/extracted
# The Linux tool writes the name's bytes as they are, Wine writes the name it decodes in UTF-8:
# that file is compared apart from the others.
diff -r -x 'Cod*c.dll' linux/extracted windows/extracted || fail "the extracted files differ"
cmp "$accented" "linux/extracted/"$'Cod\xE9c.dll' || fail "the accented file was not extracted"
cmp "$accented" "windows/extracted/"$'Cod\xC3\xA9c.dll' || fail "orvane-pack.exe did not extract it"
for image in "${images[@]}"; do
    cmp "$image" "linux/extracted/$(basename "$image")" || fail "$image was not extracted whole"
done

# An output that is one of the inputs, spelled another way: refused alike, the input kept.
cp in/KavoUSB.dll in/KavoUSB.before
create_args in/OrvaneUpdate.exe unused.exe "${images[0]}" "$language" "$logo"
args[4]=in/./KavoUSB.dll  # the value of --out
both create-over-input "${args[@]}"
[ "$(cat linux/create-over-input.status)" = 1 ] || fail "create wrote over its library"
cmp in/KavoUSB.dll in/KavoUSB.before || fail "the library was overwritten"

# A package damaged in its first image: verify and extract name the same entry.
cp linux/Update.exe in/damaged.exe
offset=$(awk -F'\t' '$1 == 1 { print $4 + int($3 / 2) }' linux/list.out)
printf '\xA5' | dd of=in/damaged.exe bs=1 seek="$offset" conv=notrunc status=none
both verify-damaged verify in/damaged.exe
both extract-damaged extract in/damaged.exe OUT/damaged
[ "$(cat linux/verify-damaged.status)" = 1 ] || fail "verify took a damaged package"

# What create refuses (a language file as an image, a text file as the logo, an update
# executable as the stub), what it only warns about, and --no-checks.
create_args in/OrvaneUpdate.exe Refused.exe "$language" "$language" in/notes.txt
both create-refused "${args[@]}"
[ "$(cat linux/create-refused.status)" = 1 ] || fail "create took a text file as the logo"
[ ! -e linux/Refused.exe ] && [ ! -e windows/Refused.exe ] || fail "a refused create wrote"
both create-unchecked "${args[@]/Refused.exe/Unchecked.exe}" --no-checks
cmp linux/Unchecked.exe windows/Unchecked.exe || fail "the unchecked executables differ"
cp linux/Update.exe in/packed.exe
create_args in/packed.exe Nested.exe "${images[0]}" "$language" "$logo"
both create-nested "${args[@]}"
[ "$(cat linux/create-nested.status)" = 1 ] || fail "create took an update executable as stub"
create_args in/OrvaneUpdate.exe Warned.exe "${images[0]}" in/main-only.ini "$logo"
both create-warned "${args[@]}"
[ "$(cat linux/create-warned.status)" = 0 ] || fail "a warning refused the package"
[ -s linux/create-warned.err ] || fail "no warning for a language file without VOICEMAIN"
# A language file named without a folder is the one in the current folder (the Windows
# profile lookup would look in the Windows folder for a bare name).
cp "$language" German.ini
create_args in/OrvaneUpdate.exe Bare.exe "${images[0]}" German.ini "$logo"
both create-bare-language "${args[@]}"
! grep -q -- "--language" linux/create-bare-language.err || fail "a bare language file name gave a warning"
echo "pack compare: passed"
