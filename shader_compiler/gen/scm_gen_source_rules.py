#!/usr/bin/env python3
"""Generates the source-type rows of combinations from source_type_rules.txt.

Output (committed, so the build needs no generation step):
  ../include/scm_source_type.gen.h  their declarations
  ../scm_source_type.gen.cpp   the row functions of both hardware variants and
                               the tables decodeSourceTypeCheck (variant 17)
                               and decodeSourceTypeCheck_W2 (every other one)

  scm_gen_source_rules.py          write the output
  scm_gen_source_rules.py --check  exit 1 when the output differs from what
                                   the input gives (run by the tests)
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
OUT = os.path.join(ROOT, 'scm_source_type.gen.cpp')
OUT_H = os.path.join(ROOT, 'include', 'scm_source_type.gen.h')
ROWS = 36

KINDS = {'R': 0, 'P': 2, 'IMM': 3, 'IFWD': 5, 'LR': 10, 'CC': 11, 'OPB': 12,
         'SFWD': 18, 'PDC': 19, 'LPC': 33}
MEMBERS = ('M1', 'M2', 'M3')
# Helpers of scm_st::Row; calls of them are made through the row object x.
HELPERS = ('K', 'mod', 'stage', 'sel', 'cld', 'in', 'dst', 'reads', 'rread',
           'fwd', 'holdConst7', 'walk', 'walk2', 'shift', 'swap', 'swapped',
           'shared', 'selAlign', 'postWrite', 'selWrite', 'prealuTest')


def fail(msg):
    sys.stderr.write('source_type_rules.txt: %s\n' % msg)
    sys.exit(2)


def mask(names):
    v = 0
    for n in names:
        if n not in KINDS:
            fail('unknown kind %s' % n)
        v |= 1 << KINDS[n]
    return v


def parse():
    sets = {}
    rows = {}
    cur = None
    with open(os.path.join(HERE, 'source_type_rules.txt')) as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.split('#', 1)[0].rstrip()
            if not line.strip():
                continue
            words = line.split()
            if words[0] == 'set':
                m = re.match(r'set (\w+)\s*=\s*(.*)$', line.strip())
                name, body = m.group(1), m.group(2)
                if '| w2' in body:
                    a, b = body.split('| w2')
                    sets[name] = (mask(a.split()), mask(b.split()))
                else:
                    sets[name] = (mask(body.split()), mask(body.split()))
                cur = None
                continue
            if words[0] == 'row':
                m = re.match(r'row (\d+) (\w+)( shared)?\s*(?::\s*(.*)|=\s*(\w+))$', line.strip())
                if not m:
                    fail('line %d: bad row' % lineno)
                n = int(m.group(1))
                cur = {'kind': n, 'name': m.group(2), 'shared': bool(m.group(3)),
                       'members': (m.group(4) or '').split(), 'alias': m.group(5), 'lines': []}
                rows[n] = cur
                continue
            if cur is None or cur['alias']:
                fail('line %d: rule outside a row' % lineno)
            variant = None
            s = line.strip()
            for v in ('plain', 'w2'):
                if s.startswith(v + ' '):
                    variant, s = v, s[len(v):].strip()
            cond = None
            if s.startswith('['):
                depth = 0
                for i, ch in enumerate(s):
                    depth += ch == '['
                    depth -= ch == ']'
                    if depth == 0:
                        cond, s = s[1:i], s[i + 1:].strip()
                        break
            cur['lines'].append((variant, cond, s, lineno))
    for k in range(1, ROWS):
        if k not in rows:
            fail('row %d missing' % k)
    return sets, rows


def expr(text, sets, variant, lineno):
    w = 1 if variant == 'w2' else 0

    def brace(m):
        return '0x%xull' % mask(m.group(1).split())
    text = re.sub(r'\{([^}]*)\}', brace, text)
    text = re.sub(r'\bprestageLR\(', 'x.prestagePass(0x%xull, ' % (sets['BRES'][0] | 1 << KINDS['LR']), text)
    text = re.sub(r'\bprestageNoLR\(', 'x.prestagePass(0x%xull, ' % sets['BRES'][0], text)
    text = re.sub(r'\bprestage\(', 'x.prestagePass(0x%xull, ' % sets['PRESTAGE_WRITES'][w], text)
    text = text.replace('prestagePass', 'prestage')
    text = re.sub(r'\bbypbit\(', 'scmSourceTypeCheckBypbit%s_krv(' % ('_W2' if w else ''), text)
    text = re.sub(r'\bSRC1_ONLY\b', 'true', text)

    def name(m):
        n = m.group(0)
        if n in sets:
            return '0x%xull' % sets[n][w]
        if n in KINDS:
            return '%du' % KINDS[n]
        return n
    text = re.sub(r'\b[A-Z][A-Z0-9_]*\b', name, text)
    text = re.sub(r'(?<![\w.>])(%s)\(' % '|'.join(HELPERS), r'x.\1(', text)
    leftover = re.findall(r'\b[A-Z]{2,}\b', text)
    if leftover:
        fail('line %d: unknown name %s' % (lineno, leftover[0]))
    return text


def fname(name, w2):
    return 'scmSourceTypeCheck%s%s_krv' % (name, '_W2' if w2 else '')


SIG = '(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_INFO_KRV_tag* record, COMBINE_CREATE_PARAM_tag* param, u32 combo)'
ARGS = '(shaderInfo, record, param, combo)'


def body(row, sets, variant):
    out = ['    (void)shaderInfo;', '    scm_st::Row x;']
    members = row['members']
    out.append('    if (!x.load(record, param, combo, %du))' % len(members))
    out.append('        return 0;')
    for i, mname in enumerate(members):
        out.append('    MIR_INST_KRV* %s = x.m[%d];' % (mname, i))
        out.append('    (void)%s;' % mname)
    for (v, cond, s, lineno) in row['lines']:
        if v is not None and v != variant:
            continue
        words = s.split(None, 1)
        if words[0] == 'need':
            stmt = 'if (!(%s))\n        return 0;' % expr(words[1], sets, variant, lineno)
        elif words[0] == 'swap':
            m = re.match(r'swap (M\d) when (.*)$', s)
            if not m:
                fail('line %d: bad swap' % lineno)
            stmt = 'if (%s)\n        x.swap(%s);' % (expr(m.group(2), sets, variant, lineno), m.group(1))
        elif words[0] == 'do':
            stmt = '%s;' % expr(words[1], sets, variant, lineno)
        else:
            fail('line %d: unknown step %s' % (lineno, words[0]))
        if cond is not None:
            stmt = 'if (%s) {\n        %s\n    }' % (expr(cond, sets, variant, lineno),
                                                  stmt.replace('\n', '\n    '))
        out.append('    ' + stmt)
    out.append('    return 1;')
    return '\n'.join(out)


def generate():
    sets, rows = parse()
    o = ['// Generated by shader_compiler/gen/scm_gen_source_rules.py from',
         '// gen/source_type_rules.txt. Do not edit.',
         '',
         '#include "scm_source_type.gen.h"',
         '#include "scm_source_type_procs.h"',
         '',
         'u32 scmSourceTypeCheckBypbit_W2_krv(MIR_INST_KRV* inst) {',
         '    return scm_st::Row::in(inst, 0, 0x%xull) && scm_st::Row::dst(inst, 0x%xull);' %
         (mask('R IFWD CC PDC'.split()), mask('R P IFWD OPB SFWD'.split())),
         '}',
         '',
         'u32 scmSourceTypeCheckBypbit_krv(MIR_INST_KRV* inst) { return scmSourceTypeCheckBypbit_W2_krv(inst); }',
         '']
    plain, w2 = {}, {}
    for k in range(1, ROWS):
        row = rows[k]
        if row['alias']:
            target = [r for r in rows.values() if r['name'] == row['alias'] and not r['alias']]
            if not target:
                fail('row %d passes on to an unknown row' % k)
            for w in (False, True):
                o.append('u32 %s%s {' % (fname(row['name'], w), SIG))
                o.append('    return %s%s;' % (fname(row['alias'], w), ARGS))
                o.append('}')
                o.append('')
        elif row['shared']:
            o.append('u32 %s%s {' % (fname(row['name'], True), SIG))
            o.append(body(row, sets, 'w2' if False else 'plain'))
            o.append('}')
            o.append('')
            o.append('u32 %s%s {' % (fname(row['name'], False), SIG))
            o.append('    return %s%s;' % (fname(row['name'], True), ARGS))
            o.append('}')
            o.append('')
            if any(v is not None for (v, _, _, _) in row['lines']):
                fail('row %d is shared and has variant lines' % k)
        else:
            for w in (False, True):
                o.append('u32 %s%s {' % (fname(row['name'], w), SIG))
                o.append(body(row, sets, 'w2' if w else 'plain'))
                o.append('}')
                o.append('')
        plain[k] = fname(row['name'], False)
        w2[k] = fname(row['name'], True)
    for table, names in (('decodeSourceTypeCheck', plain), ('decodeSourceTypeCheck_W2', w2)):
        o.append('const SOURCE_TYPE_CHECK_ROW_KRV %s[SCM_SOURCE_TYPE_ROWS] = {' % table)
        o.append('    {0, nullptr},')
        for k in range(1, ROWS):
            o.append('    {%d, %s},' % (k, names[k]))
        o.append('};')
        o.append('')
    h = ['// Generated by shader_compiler/gen/scm_gen_source_rules.py from',
         '// gen/source_type_rules.txt. Do not edit.',
         '// The source-type rows of combinations (every row function takes the',
         '// combination, the create param (only srcOp is written) and the combo',
         '// number; nonzero accepts the combo).',
         '#pragma once',
         '',
         '#include "scm_combine.h"',
         '',
         'u32 scmSourceTypeCheckBypbit_krv(MIR_INST_KRV* inst);',
         'u32 scmSourceTypeCheckBypbit_W2_krv(MIR_INST_KRV* inst);']
    for name in re.findall(r'^u32 (scmSourceTypeCheck\w+_krv)\(SCM_SHADER', '\n'.join(o), re.M):
        h.append('u32 %s%s;' % (name, SIG))
    h.append('')
    h.append('extern const SOURCE_TYPE_CHECK_ROW_KRV decodeSourceTypeCheck[SCM_SOURCE_TYPE_ROWS];')
    h.append('extern const SOURCE_TYPE_CHECK_ROW_KRV decodeSourceTypeCheck_W2[SCM_SOURCE_TYPE_ROWS];')
    return '\n'.join(o), '\n'.join(h) + '\n'


def main():
    text, header = generate()
    if '--check' in sys.argv:
        same = True
        for path, want in ((OUT, text), (OUT_H, header)):
            try:
                with open(path) as f:
                    same = same and f.read() == want
            except OSError:
                same = False
        if not same:
            sys.stderr.write('the source-type tables differ from gen/source_type_rules.txt; '
                             'run shader_compiler/gen/scm_gen_source_rules.py\n')
            return 1
        return 0
    with open(OUT, 'w') as f:
        f.write(text)
    with open(OUT_H, 'w') as f:
        f.write(header)
    return 0


if __name__ == '__main__':
    sys.exit(main())
