#!/usr/bin/env python3
"""Lists the files that would change or break a neighbour when compiled in one batch with it.

Reads the batches CMake generated in a build tree (<target>.dir/Unity/unity_*_cxx.cxx, test
programs left out) and checks every batched file against the other batched files of its target
(not only its present batch: batches move as files are added):
  - a `using namespace` at namespace scope, which reaches every later file;
  - a #define the file does not #undef again;
  - a file-local name (anonymous namespace, static, const or constexpr at namespace scope, a type
    or alias, or a using-declaration) that another file declares in the same or an enclosing
    namespace: with the same signature it fails to compile, but functions of other parameters
    become overloads a call may pick silently, and an inner name hides the outer one silently.
Such a file compiles alone (zemb_compile_alone) or its name is made unique.
Exit status 1 and one line per hazard when any is found; --alone prints, per target, the fewest
files to compile alone.
"""
import re
import sys
from collections import defaultdict
from pathlib import Path

KEYWORDS = {
    'if', 'for', 'while', 'switch', 'return', 'sizeof', 'alignof', 'decltype', 'static_assert',
    'operator', 'new', 'delete', 'catch', 'noexcept', 'requires', 'template', 'typename', 'const',
    'constexpr', 'static', 'inline', 'auto', 'void', 'int', 'double', 'float', 'bool', 'char',
    'unsigned', 'long', 'short', 'signed', 'size_t', 'std', 'explicit', 'extern', 'thread_local',
}

TOKEN = re.compile(r'R"([^(\s]*)\((?:.|\n)*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|'
                   r'//[^\n]*|/\*(?:.|\n)*?\*/|^[ \t]*#(?:\\\n|[^\n])*|[A-Za-z_]\w*|::|\S',
                   re.M)


def tokens(text):
    """Tokens of the code, with comments dropped, literals collapsed and directives kept whole."""
    for m in TOKEN.finditer(text):
        t = m.group(0)
        if t.startswith('//') or t.startswith('/*'):
            continue
        if t.startswith('"') or t.startswith('R"') or t.startswith("'"):
            yield '""'
            continue
        yield t.strip() if t.lstrip().startswith('#') else t


def declared_name(stmt):
    """The name a namespace-scope declaration introduces, and whether it declares a function."""
    s = list(stmt)
    # Drop template heads.
    while s and s[0] == 'template':
        depth, i = 0, 1
        while i < len(s):
            if s[i] == '<':
                depth += 1
            elif s[i] == '>':
                depth -= 1
                if depth == 0:
                    break
            i += 1
        s = s[i + 1:]
    for kw in ('struct', 'class', 'union', 'enum'):
        if kw in s[:3] and '(' not in s[:s.index(kw)]:
            i = s.index(kw) + 1
            if i < len(s) and s[i] in ('class', 'struct'):
                i += 1
            while i < len(s) and s[i] in ('[', ']', 'alignas'):
                i += 1
            if i < len(s) and re.match(r'[A-Za-z_]\w*$', s[i]) and (i + 1 == len(s) or s[i + 1] != '::'):
                return s[i], False
            return None, False
    if s[:1] == ['using'] and len(s) > 2 and s[2] == '=':
        return s[1], False
    if s[:1] in (['using'], ['typedef']):
        if s[:1] == ['typedef'] and len(s) > 1:
            return s[-1] if re.match(r'[A-Za-z_]\w*$', s[-1]) else None, False
        return None, False
    for i, t in enumerate(s):
        if t in ('=', '{', '[', ';') or (t == '(' and i > 0):
            if i == 0:
                return None, False
            name = s[i - 1]
            if not re.match(r'[A-Za-z_]\w*$', name) or name in KEYWORDS:
                return None, False
            if i >= 2 and s[i - 2] in ('::', '.', '->', 'operator'):
                return None, False  # a member or a qualified name: declared elsewhere
            return name, t == '('
    return None, False


def scan(path):
    """Namespace-scope facts of one source file."""
    text = Path(path).read_text(errors='replace')
    found = {'using': [], 'defines': set(), 'names': {}}
    undefs = set()
    stack = []  # 'anon', 'ns:<name>', 'linkage' or 'other' for every open brace
    stmt = []
    for t in tokens(text):
        if t.startswith('#'):
            m = re.match(r'#\s*(define|undef)\s+(\w+)', t)
            if m:
                (found['defines'].add if m.group(1) == 'define' else undefs.add)(m.group(2))
            continue
        at_ns_scope = all(k != 'other' for k in stack)
        if t == '{':
            if at_ns_scope and stmt[:1] == ['namespace'] or stmt[:2] == ['inline', 'namespace']:
                named = [x for x in stmt if re.match(r'[A-Za-z_]\w*$', x) and x not in ('namespace', 'inline')]
                stack.append('ns:' + '::'.join(named) if named else 'anon')
            elif at_ns_scope and stmt[:2] == ['extern', '""']:
                stack.append('linkage')
            else:
                if at_ns_scope and stmt:
                    note(found, stmt, stack)
                stack.append('other')
            stmt = []
        elif t == '}':
            if stack:
                stack.pop()
            stmt = []
        elif t == ';':
            if at_ns_scope and stmt:
                note(found, stmt, stack)
            stmt = []
        else:
            stmt.append(t)
    found['defines'] -= undefs
    return found


def without_attributes(stmt):
    out, i = [], 0
    while i < len(stmt):
        if stmt[i] in ('__attribute__', 'alignas') and i + 1 < len(stmt) and stmt[i + 1] == '(':
            depth = 0
            for j in range(i + 1, len(stmt)):
                depth += {'(': 1, ')': -1}.get(stmt[j], 0)
                if depth == 0:
                    break
            i = j + 1
        elif stmt[i] == '[' and i + 1 < len(stmt) and stmt[i + 1] == '[':
            j = i + 2
            while j + 1 < len(stmt) and not (stmt[j] == ']' and stmt[j + 1] == ']'):
                j += 1
            i = j + 2
        else:
            out.append(stmt[i])
            i += 1
    return out


def parameters(stmt, name):
    """The parameter types of a function declaration, names left out."""
    i = stmt.index(name) + 1
    depth, params = 0, []
    for t in stmt[i:]:
        depth += {'(': 1, ')': -1}.get(t, 0)
        params.append(t)
        if depth == 0:
            break
    kept = [t for k, t in enumerate(params)
            if not (re.match(r'[A-Za-z_]\w*$', t) and k + 1 < len(params) and params[k + 1] in (',', ')', '=', '[')
                    and k > 0 and params[k - 1] not in ('(', ','))]
    return ' '.join(kept)


def later_declarators(stmt, name):
    """The names after the first in one declaration of several variables (`int a = 1, b = 2`)."""
    names, depth = [], 0
    rest = stmt[stmt.index(name) + 1:] if name in stmt else []
    for i, t in enumerate(rest):
        if t in ('(', '[', '{') or (t == '<' and i > 0 and re.match(r'[A-Za-z_]\w*$', rest[i - 1])):
            depth += 1
        elif t in (')', ']', '}', '>') and depth > 0:
            depth -= 1
        elif t == ',' and depth == 0 and i + 1 < len(rest) and re.match(r'[A-Za-z_]\w*$', rest[i + 1]) \
                and (i + 2 == len(rest) or rest[i + 2] in ('=', '{', '[', ',')):
            names.append(rest[i + 1])
    return names


def note(found, stmt, stack):
    stmt = without_attributes(stmt)
    if not stmt:
        return
    if stmt[:2] == ['using', 'namespace']:
        found['using'].append(' '.join(stmt).replace(' :: ', '::'))
        return
    scope = '::'.join(k[3:] for k in stack if k.startswith('ns:'))
    if stmt[0] == 'using' and '=' not in stmt:
        # A using-declaration names another namespace's entity here, for the files after it too:
        # it meets a neighbour's own declaration of that name as a file-local one would.
        if re.match(r'[A-Za-z_]\w*$', stmt[-1]):
            found['names'].setdefault(stmt[-1], set()).add((scope, 'using'))
        return
    if stmt[0] in ('namespace', 'static_assert', 'extern', 'friend'):
        return
    name, is_function = declared_name(stmt)
    if not name:
        return
    head = stmt[:stmt.index(name)] if name in stmt else stmt
    # const and constexpr make a variable file-local, not a function (they qualify its result).
    internal = ('anon' in stack or 'static' in head
                or (not is_function and ('constexpr' in head or 'const' in head))
                or head[:1] in (['struct'], ['class'], ['enum'], ['union'], ['using'], ['typedef'])
                or (head[:1] == ['template'] and any(k in head for k in ('struct', 'class'))
                    and not is_function))
    if internal:
        if stmt[:1] == ['using'] and len(stmt) > 2 and stmt[2] == '=':
            # An alias: another alias of the same type is a redeclaration of it, harmless.
            kind = 'alias ' + ' '.join(stmt[3:])
        else:
            kind = parameters(stmt, name) if is_function else None
        found['names'].setdefault(name, set()).add((scope, kind))
        if not is_function:
            for more in later_declarators(stmt, name):
                found['names'].setdefault(more, set()).add((scope, None))
    elif is_function:
        # A function of the library's own interface: visible to every file through its header,
        # so a neighbour's file-local function of that name joins its overloads.
        found['names'].setdefault(name, set()).add((scope, 'extern'))


def encloses(outer, inner):
    return outer != inner and (outer == '' or inner.startswith(outer + '::'))


def clash(a, b):
    """Whether two files' declarations of one name meet in a batch: in one namespace they fail to
    compile or, as functions of other parameters, become overloads a call may pick silently; in
    nested namespaces the inner one hides the outer for the code around it, silently."""
    for scope_a, params_a in a:
        for scope_b, params_b in b:
            if params_a in ('using', 'extern') and params_b in ('using', 'extern'):
                continue  # both name outside entities, seen by every file anyway
            if params_a == params_b and str(params_a).startswith('alias '):
                continue  # one alias of one type, declared twice
            if scope_a == scope_b or encloses(scope_a, scope_b) or encloses(scope_b, scope_a):
                return True
    return False


def main(build_dir, list_alone=False):
    targets = defaultdict(set)
    # Only the batches the build compiles now: files of batches since regrouped stay behind.
    ninja = (Path(build_dir) / 'build.ninja').read_text()
    for unity in Path(build_dir).rglob('Unity/unity_*_cxx.cxx'):
        if str(unity.relative_to(build_dir)) + '.o' not in ninja:
            continue
        target = unity.parent.parent
        if target.name.startswith('test_'):
            continue  # test files keep their helpers in a namespace named after the file
        for line in unity.read_text().splitlines():
            m = re.match(r'#include "(.+\.cpp)"', line)
            if m:
                targets[target].add(m.group(1))
    hazards, alone = [], defaultdict(set)
    for target, files in sorted(targets.items()):
        name = target.name.removesuffix('.dir')
        owners = defaultdict(list)
        for f in sorted(files):
            facts = scan(f)
            for u in facts['using']:
                hazards.append(f'{name}: {f}: "{u}" at namespace scope reaches the files after it')
                alone[name].add(f)
            for d in sorted(facts['defines']):
                hazards.append(f'{name}: {f}: #define {d} is not #undef\'d for the files after it')
                alone[name].add(f)
            for n, decls in facts['names'].items():
                owners[n].append((f, decls))
        for n, where in sorted(owners.items()):
            # Files that may stay batched with this name: first the interface's own functions,
            # which every file sees through a header, whoever compiles alone.
            kept = [(f, {d for d in decls if d[1] == 'extern'}) for f, decls in where]
            for f, decls in where:
                decls = {d for d in decls if d[1] != 'extern'}
                if not decls:
                    continue
                if f in alone[name]:
                    continue
                if any(g != f and clash(decls, other) for g, other in kept):
                    alone[name].add(f)
                else:
                    kept.append((f, decls))
            clashing = [f for f, d in where if any(g != f and clash(d, e) for g, e in where)]
            if len(clashing) > 1:
                hazards.append(f'{name}: file-local "{n}" in ' + ', '.join(Path(f).name for f in clashing)
                               + ': fails to compile, overloads or hides in one batch')
    if list_alone:
        for name, fs in sorted(alone.items()):
            print(name + ': ' + ' '.join(sorted(fs)))
        return 0
    for h in hazards:
        print(h)
    return 1 if hazards else 0


def self_test():
    """The check on a made-up target: what it must find, and what it must leave alone."""
    import tempfile
    files = {
        'a.cpp': 'namespace zemb {\nnamespace {\ndouble scale(double x) { return x * 2.0; }\n}\n}\n',
        # Another parameter list in the same namespace: an overload of a.cpp's helper.
        'b.cpp': 'namespace zemb {\nnamespace {\nfloat scale(float x, float y = 1) { return x * y; }\n}\n'
                 'void Meter::scale() {}\n}\n',
        # The same name in a namespace nobody else uses: no clash.
        'c.cpp': 'namespace other { namespace { int scale(int v) { return v; } } }\n',
        # A constant at file scope hides zemb's own for the code in zemb after it.
        'd.cpp': 'static constexpr double kGain = 1.0;\nusing namespace std;\n#define WIDE 1\n',
        'e.cpp': 'namespace zemb { const double kGain = 2.0; }\n#define NARROW 1\n#undef NARROW\n'
                 '// using namespace commented;\nconst char* t = "using namespace quoted;";\n',
        # A function of the library's interface and a neighbour's file-local one of its name.
        'f.cpp': 'namespace zemb {\nstd::string toHex(const Digest& digest) { return {}; }\n}\n',
        'g.cpp': 'namespace zemb {\nnamespace {\nstd::string toHex(std::span<const int> bytes) { return {}; }\n'
                 '}\n}\n',
        # One alias of one type in two files; another type under that name is a clash.
        'h.cpp': 'namespace zemb {\nusing Json = nlohmann::json;\nusing Bytes = std::vector<char>;\n}\n',
        'i.cpp': 'namespace zemb {\nnamespace {\nusing Json = nlohmann::json;\nusing Bytes = std::string;\n}\n}\n',
        # The second name of a declaration of two constants meets a neighbour's constant.
        'j.cpp': 'namespace zemb {\nnamespace {\nconstexpr int kItem = f<int, 2>(1), kMeta = 3;\n}\n}\n',
        'k.cpp': 'namespace zemb {\nnamespace {\nconstexpr int kMeta = 3;\n}\n}\n',
    }
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp)
        unity = root / 'lib' / 'zemb_made_up.dir' / 'Unity' / 'unity_0_cxx.cxx'
        unity.parent.mkdir(parents=True)
        for name, text in files.items():
            (root / name).write_text(text)
        unity.write_text(''.join(f'#include "{root / n}"\n' for n in files))
        (root / 'build.ninja').write_text('build lib/zemb_made_up.dir/Unity/unity_0_cxx.cxx.o: CXX\n')
        import contextlib
        import io
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = main(str(root))
    text = out.getvalue()
    expected = ['"scale" in a.cpp, b.cpp:', '"toHex" in f.cpp, g.cpp:', '"kGain" in d.cpp, e.cpp:', 'd.cpp: "using namespace std"',
                'd.cpp: #define WIDE', '"Bytes" in h.cpp, i.cpp:', '"kMeta" in j.cpp, k.cpp:']
    missing = [e for e in expected if e not in text]
    extra = [line for line in text.splitlines() if not any(e in line for e in expected)]
    if status != 1 or missing or extra:
        print('self-test failed\nmissing: %s\nunexpected: %s' % (missing, extra))
        return 1
    return 0


if __name__ == '__main__':
    if '--self-test' in sys.argv:
        sys.exit(self_test())
    args = [a for a in sys.argv[1:] if a != '--alone']
    sys.exit(main(args[0] if args else '.', '--alone' in sys.argv))
