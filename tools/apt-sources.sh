# Sourced by the scripts that make Debian roots from the archive this machine's apt uses, so that
# no archive's address is written anywhere but in apt's own configuration.

# The URIs and components this machine's apt takes a suite from, one "URI components" line per
# source: from sources.list and *.list (one-line form) and *.sources (deb822 form).
sources_of() {
  local suite=$1
  local f
  {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -e "$f" ] || continue
      awk -v suite="$suite" '$1 == "deb" {
        i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) == suite) { comps = ""; for (j = i + 2; j <= NF; j++) comps = comps " " $j
                                 print $i comps } }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] || continue
      awk -v suite="$suite" '
        function flush() { if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " "))
                             { n = split(uris, u, " "); for (k = 1; k <= n; k++) print u[k], comps }
                           types = uris = suites = comps = "" }
        /^[ \t]*#/ { next }
        /^[ \t]*$/ { flush(); next }
        { key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^ +/, "")
          if (key == "types") types = $0; else if (key == "uris") uris = $0
          else if (key == "suites") suites = $0; else if (key == "components") comps = $0 }
        END { flush() }' "$f"
    done
  } | awk 'NF && !seen[$0]++'
}
