# Shared by the probe scripts of the data-object test folders; source it with the script's
# own arguments ("$1" is the probe tool):
#   . "$(dirname "$0")/../json_obj/probe_check.sh"
# check INPUT EXPECTED runs the probe on INPUT and compares what it prints; a script ends with
# exit $fail. nl holds a newline for the expected texts.
probe="$1"
fail=0

check() {
    input="$1"
    expected="$2"
    actual=$(printf '%s' "$input" | "$probe")
    if [ "$actual" != "$expected" ]; then
        printf 'input:    %s\nexpected: %s\nactual:   %s\n\n' "$input" "$expected" "$actual"
        fail=1
    fi
}

nl='
'
