#!/usr/bin/env python3
"""Generates src/regex/syntax/unicode_tables.cc from the Unicode Character Database.

Reads Debian's unicode-data package (/usr/share/unicode by default) and writes
the code-point sets the pattern parser resolves classes to: general
categories (with their groups), scripts, script extensions, the binary
properties, the properties matched by value (Age, Grapheme_Cluster_Break,
Sentence_Break, Word_Break), the Perl word class and the simple case-folding
orbits, plus the alias tables for loose name matching. Surrogates are left out of every set:
patterns match code points of valid UTF-8 text.

Usage: scripts/gen_unicode_tables.py [UCD_DIR] > src/regex/syntax/unicode_tables.cc
"""
import os
import re
import sys

UCD = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
MAX = 0x10FFFF
SURROGATES = set(range(0xD800, 0xE000))


def lines(name):
    with open(os.path.join(UCD, name), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_points(field):
    if ".." in field:
        lo, hi = field.split("..")
        return range(int(lo, 16), int(hi, 16) + 1)
    cp = int(field, 16)
    return range(cp, cp + 1)


def normalize(name):
    # Loose matching: case, spaces, '-' and '_' are ignored, as is an "is"
    # prefix; non-ASCII is dropped. Mirrors normalize_name() in
    # unicode_properties.cc.
    start = 2 if name[:2].lower() == "is" else 0
    out = []
    for ch in name[start:]:
        if ch in " _-" or ord(ch) > 0x7F:
            continue
        out.append(ch.lower())
    result = "".join(out)
    if start == 2 and result == "c":
        result = "isc"
    return result


def value_alias_fields(short):
    """The PropertyValueAliases.txt lines of one property: its short name, the
    value's short name, long name and any further aliases."""
    for fields in lines("PropertyValueAliases.txt"):
        if fields[0] == short:
            yield fields


def to_ranges(cps):
    result = []
    for cp in sorted(set(cps) - SURROGATES):
        if result and result[-1][1] + 1 == cp:
            result[-1][1] = cp
        else:
            result.append([cp, cp])
    return result


def main():
    version = "unknown"
    with open(os.path.join(UCD, "ReadMe.txt"), encoding="utf-8") as f:
        for line in f:
            m = re.search(r"Version (\d+\.\d+\.\d+)", line)
            if m:
                version = m.group(1)
                break
    with open(os.path.join(UCD, "DerivedAge.txt"), encoding="utf-8") as f:
        m = re.search(r"DerivedAge-(\d+\.\d+\.\d+)", f.readline())
        if m:
            version = m.group(1)

    # General categories.
    gc_of = {}
    for fields in lines("extracted/DerivedGeneralCategory.txt"):
        for cp in code_points(fields[0]):
            gc_of[cp] = fields[1]
    gc_sets = {}
    for cp in range(MAX + 1):
        gc_sets.setdefault(gc_of.get(cp, "Cn"), []).append(cp)

    gc_long = {}
    gc_aliases = {}
    groups = {}
    sc_long = {}
    sc_aliases = {}
    with open(os.path.join(UCD, "PropertyValueAliases.txt"), encoding="utf-8") as f:
        for raw in f:
            body, _, comment = raw.partition("#")
            fields = [x.strip() for x in body.split(";")]
            if len(fields) < 3:
                continue
            if fields[0] == "gc":
                short, long_name = fields[1], fields[2]
                gc_long[short] = long_name
                for alias in fields[1:]:
                    gc_aliases[normalize(alias)] = long_name
                if "|" in comment:
                    groups[short] = [x.strip() for x in comment.split("|")]
            elif fields[0] == "sc":
                short, long_name = fields[1], fields[2]
                sc_long[short] = long_name
                for alias in fields[1:]:
                    sc_aliases[normalize(alias)] = long_name
    categories = {}
    for short, long_name in gc_long.items():
        if short in groups:
            cps = []
            for member in groups[short]:
                cps.extend(gc_sets.get(member, []))
            categories[long_name] = to_ranges(cps)
        else:
            categories[long_name] = to_ranges(gc_sets.get(short, []))

    # Scripts and script extensions.
    sc_of = {}
    for fields in lines("Scripts.txt"):
        for cp in code_points(fields[0]):
            sc_of[cp] = fields[1]
    long_to_short = {v: k for k, v in sc_long.items()}
    scripts = {name: [] for name in sc_long.values()}
    for cp in range(MAX + 1):
        scripts[sc_of.get(cp, "Unknown")].append(cp)
    scx_of = {}
    for fields in lines("ScriptExtensions.txt"):
        for cp in code_points(fields[0]):
            scx_of[cp] = [sc_long[s] for s in fields[1].split()]
    extensions = {name: [] for name in sc_long.values()}
    for cp in range(MAX + 1):
        for name in scx_of.get(cp, [sc_of.get(cp, "Unknown")]):
            extensions[name].append(cp)
    script_ranges = {k: to_ranges(v) for k, v in scripts.items()}
    extension_ranges = {k: to_ranges(v) for k, v in extensions.items()}

    # Binary properties (contributory Other_* and the deprecated
    # Grapheme_Link are internal to the database and left out).
    binary = {}
    for name in ("PropList.txt", "DerivedCoreProperties.txt",
                 "emoji/emoji-data.txt", "extracted/DerivedBinaryProperties.txt"):
        for fields in lines(name):
            if len(fields) != 2:
                continue
            prop = fields[1]
            if prop.startswith("Other_") or prop == "Grapheme_Link":
                continue
            binary.setdefault(prop, []).extend(code_points(fields[0]))
    binary = {k: to_ranges(v) for k, v in binary.items()}

    # Properties matched by value. Age values are listed oldest first: a
    # version stands for every code point assigned in it or earlier, so the
    # parser unions the sets up to the one asked for. Code points a break
    # property file does not list have the value Other.
    enumerated = []
    for prop, short, filename in (
            ("Age", "age", "DerivedAge.txt"),
            ("Grapheme_Cluster_Break", "GCB", "auxiliary/GraphemeBreakProperty.txt"),
            ("Sentence_Break", "SB", "auxiliary/SentenceBreakProperty.txt"),
            ("Word_Break", "WB", "auxiliary/WordBreakProperty.txt")):
        value_of = {}
        for fields in lines(filename):
            for cp in code_points(fields[0]):
                value_of[cp] = fields[1]
        values = {}
        for cp, value in value_of.items():
            values.setdefault(value, []).append(cp)
        value_aliases = {}
        for fields in value_alias_fields(short):
            # Age's data file uses the short name ("3.0"), the others the
            # long one ("ALetter").
            canonical = fields[1] if prop == "Age" else fields[2]
            if prop != "Age" and canonical == "Other":
                values["Other"] = [cp for cp in range(MAX + 1)
                                   if cp not in value_of]
            if canonical not in values:
                continue
            for alias in fields[1:]:
                value_aliases[normalize(alias)] = canonical
        if prop == "Age":
            order = sorted(values, key=lambda v: tuple(int(x) for x in v.split(".")))
        else:
            order = sorted(values)
        enumerated.append((prop, [(v, to_ranges(values[v])) for v in order],
                           value_aliases))

    prop_aliases = {}
    for fields in lines("PropertyAliases.txt"):
        for alias in fields:
            prop_aliases[normalize(alias)] = fields[1]

    # Perl word class: Alphabetic, marks, decimal digits, connector
    # punctuation and Join_Control.
    word = []
    for lo, hi in binary["Alphabetic"] + binary["Join_Control"]:
        word.extend(range(lo, hi + 1))
    for short in ("Mn", "Mc", "Me", "Nd", "Pc"):
        word.extend(gc_sets.get(short, []))
    word_ranges = to_ranges(word)

    # Simple case folding, closed into equivalence classes.
    fold = {}
    for fields in lines("CaseFolding.txt"):
        if fields[1] in ("C", "S"):
            fold[int(fields[0], 16)] = int(fields[2], 16)
    orbits = {}
    for cp, target in fold.items():
        orbits.setdefault(target, {target}).add(cp)
    orbit_list = sorted(sorted(o) for o in orbits.values())

    out = []
    w = out.append
    w("// Generated by scripts/gen_unicode_tables.py from the Unicode Character")
    w(f"// Database {version} (Debian unicode-data). Do not edit.")
    w('#include "regex/syntax/unicode_tables.h"')
    w("")
    w("namespace vurn::regex::unicode {")
    w("namespace {")
    w("")

    counter = [0]

    def emit(ranges):
        counter[0] += 1
        ident = f"R{counter[0]}"
        body = ",".join(f"{{0x{lo:X},0x{hi:X}}}" for lo, hi in ranges)
        if not ranges:
            w(f"constexpr Range {ident}[] = {{{{1,0}}}};  // empty")
            return ident, 0
        text = f"constexpr Range {ident}[] = {{{body}}};"
        # Wrap long lines at range boundaries.
        chunks, line = [], ""
        for piece in text.split("},{"):
            add = piece if not line else "},{" + piece
            if len(line) + len(add) > 78 and line:
                chunks.append(line + "},")
                line = "{" + piece
            else:
                line += add
        chunks.append(line)
        for c in chunks:
            w(c)
        return ident, len(ranges)

    def emit_table(table_name, sets):
        entries = []
        for name in sorted(sets):
            ident, n = emit(sets[name])
            entries.append((name, ident, n))
        return entries

    gc_entries = emit_table("GENERAL_CATEGORIES", categories)
    sc_entries = emit_table("SCRIPTS", script_ranges)
    scx_entries = emit_table("SCRIPT_EXTENSIONS", extension_ranges)
    bin_entries = emit_table("BINARY_PROPERTIES", binary)
    enum_entries = []
    for prop, values, value_aliases in enumerated:
        enum_entries.append((prop, [(v, *emit(r)) for v, r in values],
                             value_aliases))
    word_ident, word_n = emit(word_ranges)
    w("")
    for prop, entries, value_aliases in enum_entries:
        w(f"constexpr NamedSet {prop.upper()}_VALUES[] = {{")
        for n, ident, count in entries:
            w(f'    {{"{n}", {{{ident}, {count}}}}},')
        w("};")
        w(f"constexpr Alias {prop.upper()}_ALIASES[] = {{")
        for k in sorted(value_aliases):
            w(f'    {{"{k}", "{value_aliases[k]}"}},')
        w("};")
    w("")
    w("}  // namespace")
    w("")

    def table(name, entries):
        w(f"const NamedSet {name}[] = {{")
        for n, ident, count in entries:
            w(f'    {{"{n}", {{{ident}, {count}}}}},')
        w("};")
        w(f"const std::size_t {name}_COUNT = {len(entries)};")
        w("")

    table("GENERAL_CATEGORIES", gc_entries)
    table("SCRIPTS", sc_entries)
    table("SCRIPT_EXTENSIONS", scx_entries)
    table("BINARY_PROPERTIES", bin_entries)
    w("const EnumeratedProperty ENUMERATED_PROPERTIES[] = {")
    for prop, entries, value_aliases in enum_entries:
        w(f'    {{"{prop}", {prop.upper()}_VALUES, {len(entries)}, '
          f'{prop.upper()}_ALIASES, {len(value_aliases)}}},')
    w("};")
    w(f"const std::size_t ENUMERATED_PROPERTIES_COUNT = {len(enum_entries)};")
    w("")
    w(f"const RangeSpan PERL_WORD = {{{word_ident}, {word_n}}};")
    w("")

    def aliases(name, mapping):
        w(f"const Alias {name}[] = {{")
        for k in sorted(mapping):
            w(f'    {{"{k}", "{mapping[k]}"}},')
        w("};")
        w(f"const std::size_t {name}_COUNT = {len(mapping)};")
        w("")

    aliases("GENERAL_CATEGORY_ALIASES", gc_aliases)
    aliases("SCRIPT_ALIASES", sc_aliases)
    aliases("PROPERTY_ALIASES", prop_aliases)

    members, index = [], []
    for orbit in orbit_list:
        start = len(members)
        members.extend(orbit)
        for cp in orbit:
            index.append((cp, start, len(orbit)))
    index.sort()
    w("const char32_t FOLD_MEMBERS[] = {")
    for i in range(0, len(members), 8):
        w("    " + ", ".join(f"0x{cp:X}" for cp in members[i:i + 8]) + ",")
    w("};")
    w("const FoldEntry FOLD_INDEX[] = {")
    for i in range(0, len(index), 4):
        w("    " + " ".join(f"{{0x{cp:X}, {s}, {n}}}," for cp, s, n in index[i:i + 4]))
    w("};")
    w(f"const std::size_t FOLD_INDEX_COUNT = {len(index)};")
    w("")
    w(f'const char UNICODE_VERSION[] = "{version}";')
    w("")
    w("}  // namespace vurn::regex::unicode")
    print("\n".join(out))


if __name__ == "__main__":
    main()
