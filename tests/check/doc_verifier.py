#!/usr/bin/python3
# A verifier of the sanitizer's certificates written from docs/certificate.md
# alone, with none of quellor-check's code: while it agrees with every vector
# of docs/certificate-vectors/, the document says enough to rebuild the check.
#   doc_verifier.py ARGS...        as quellor-check ARGS would; exit 0 sound,
#                                  1 does not match, 2 cannot check
#   doc_verifier.py --vectors DIR  every line of DIR/vectors.txt; exit 0 when
#                                  each ends with the status the line gives,
#                                  77 when python3-cryptography is missing
import hashlib, json, os, random, re, sys
try:
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
    from cryptography.exceptions import InvalidSignature
except ImportError:
    print('SKIP: python3-cryptography is not installed')
    sys.exit(77)

MAX = 2**53 - 1

class Cannot(Exception): pass
class Mismatch(Exception): pass

def parse(text):
    def pairs(items):
        d = {}
        for k, v in items:
            if k in d: raise Cannot('a name twice')
            d[k] = v
        return d
    def integer(s):
        v = int(s)
        if abs(v) > MAX: raise Cannot('number too large')
        return v
    def floating(s):
        v = float(s)
        if v != v or v in (float('inf'), float('-inf')) or v != int(v) or abs(v) > MAX:
            raise Cannot('not a whole number')
        return int(v)
    try:
        return json.loads(text.decode('utf-8'), object_pairs_hook=pairs, parse_int=integer,
                          parse_float=floating, parse_constant=lambda c: (_ for _ in ()).throw(Cannot(c)))
    except (ValueError, UnicodeDecodeError) as e:
        raise Cannot(str(e))

def jstring(s):
    out = ['"']
    for ch in s:
        o = ord(ch)
        if ch == '"': out.append('\\"')
        elif ch == '\\': out.append('\\\\')
        elif ch == '\b': out.append('\\b')
        elif ch == '\f': out.append('\\f')
        elif ch == '\n': out.append('\\n')
        elif ch == '\r': out.append('\\r')
        elif ch == '\t': out.append('\\t')
        elif o < 0x20: out.append('\\u%04x' % o)
        else: out.append(ch)
    out.append('"')
    return ''.join(out)

def canonical(v):
    if v is None: return 'null'
    if v is True: return 'true'
    if v is False: return 'false'
    if isinstance(v, int): return str(v)
    if isinstance(v, str): return jstring(v)
    if isinstance(v, list): return '[' + ','.join(canonical(x) for x in v) + ']'
    if isinstance(v, dict):
        keys = sorted(v, key=lambda k: k.encode('utf-16-be'))
        return '{' + ','.join(jstring(k) + ':' + canonical(v[k]) for k in keys) + '}'
    raise Cannot('a value of no JSON kind')

def fingerprint(pk):
    h = hashlib.sha256(pk).hexdigest()[:40].upper()
    return ' '.join(h[i:i + 4] for i in range(0, 40, 4))

def need(obj, name, kinds, where, nullable=False):
    if not isinstance(obj, dict) or name not in obj: raise Cannot(f'{where}.{name} is missing')
    v = obj[name]
    if v is None and nullable: return None
    if not isinstance(v, kinds) or (isinstance(v, bool) and bool not in (kinds if isinstance(kinds, tuple) else (kinds,))):
        raise Cannot(f'{where}.{name} has the wrong type')
    return v

def read_drive(d, where):
    if not isinstance(d, dict): raise Cannot('drive not an object')
    name = need(d, 'name', str, where)
    need(d, 'identity', str, where)
    need(d, 'ended', str, where)
    need(d, 'model', str, where, True)
    sectors = need(d, 'sectors', int, where)
    if sectors < 0: raise Cannot('negative')
    if need(d, 'sector_size', int, where) != 512: raise Cannot('sector_size')
    g = need(d, 'geometry', dict, where)
    c, h, s = (need(g, k, int, where) for k in ('cylinders', 'heads', 'sectors_per_track'))
    if s <= 0 or h <= 0 or s > 64 or h > 2**32 - 1 or c < 0 or c * h * s != sectors: raise Cannot('geometry')
    ns = need(d, 'not_sanitized', dict, where)
    ranges = need(ns, 'ranges', list, where, nullable=True)
    nxt = 0
    for r in ranges or []:
        if not (isinstance(r, list) and len(r) == 2 and all(isinstance(x, int) and not isinstance(x, bool) for x in r)):
            raise Cannot('range')
        if r[0] < nxt or r[1] < r[0] or r[1] >= sectors: raise Cannot('range out of order')
        nxt = r[1] + 1
    h = d.get('hidden_area')
    if h is not None:
        if not isinstance(h, dict): raise Cannot('hidden_area')
        a = need(h, 'addressable_sectors', int, where); n = need(h, 'native_sectors', int, where)
        need(h, 'reason', str, where); r = need(h, 'range', list, where)
        if a != sectors or n <= a or r != [a, n - 1]: raise Cannot('hidden_area')
    if d.get('hidden_areas_not_checked') is not None and not isinstance(d['hidden_areas_not_checked'], str):
        raise Cannot('hidden_areas_not_checked')
    passes = []
    for i, p in enumerate(need(d, 'passes', list, where)):
        w = f'{where}.passes[{i}]'
        if not isinstance(p, dict): raise Cannot('pass not an object')
        kind = need(p, 'kind', str, w)
        direction = need(p, 'direction', str, w)
        if direction not in ('front to back', 'back to front'): raise Cannot('direction')
        done = need(p, 'sectors_completed', int, w)
        if done < 0 or done > sectors: raise Cannot('sectors_completed')
        q = {'kind': kind, 'back': direction == 'back to front', 'done': done}
        if kind == 'random':
            seed = need(p, 'seed', int, w)
            if not 0 <= seed < 2**32: raise Cannot('seed')
            q['seed'] = seed
        elif kind == 'firmware':
            content = need(p, 'content', str, w, nullable=True)
            q['pattern'] = b'\0' if content == 'zeroes' else None
        elif kind in ('pattern', 'text', 'zero'):
            hx = need(p, 'pattern', str, w)
            try: b = bytes.fromhex(hx)
            except ValueError: raise Cannot('pattern')
            if not 1 <= len(b) <= 512 or len(hx) != 2 * len(b): raise Cannot('pattern')
            q['pattern'] = b
        else:
            raise Cannot('kind')
        passes.append(q)
    return {'name': name, 'sectors': sectors, 'spt': s, 'ranges': ranges, 'passes': passes,
            'serial': need(d, 'serial', str, where, True), 'file': need(d, 'file', str, where, True)}

def check_certificate(path, want_fp, keys):
    try: text = open(path, 'rb').read()
    except OSError as e: raise Cannot(str(e))
    f = parse(text)
    if not isinstance(f, dict): raise Cannot('not an object')
    c = need(f, 'certificate', dict, 'file')
    if c.get('schema') != 1 or isinstance(c.get('schema'), bool): raise Cannot('schema')
    report = need(c, 'report', dict, 'certificate')
    rfile = need(report, 'file', str, 'report')
    digest = need(report, 'sha256', str, 'report')
    drives = [read_drive(d, f'drives[{i}]') for i, d in enumerate(need(c, 'drives', list, 'certificate'))]
    if not re.fullmatch(r'[0-9]{1,8}\.LOG', rfile): raise Cannot('report name')
    if 'signature' not in f: raise Cannot('no signature member')
    if f['signature'] is None: raise Cannot('unsigned')
    def hexbytes(t):
        if not re.fullmatch(r'([0-9a-fA-F]{2})*', t): raise Cannot('not hex')
        return bytes.fromhex(t)
    pk = hexbytes(need(f, 'public_key', str, 'file'))
    sig = hexbytes(need(f, 'signature', str, 'file'))
    if len(pk) != 32 or len(sig) != 64: raise Cannot('key or signature length')
    try: Ed25519PublicKey.from_public_bytes(pk).verify(sig, canonical(c).encode('utf-8'))
    except InvalidSignature: raise Mismatch('signature')
    fp = fingerprint(pk)
    if 'fingerprint' in f and f['fingerprint'] != fp: raise Mismatch('fingerprint member')
    plain = lambda s: s.replace(' ', '').upper()
    if want_fp is not None and plain(want_fp) != plain(fp): raise Mismatch('another key')
    if keys is not None and pk not in keys: raise Mismatch('untrusted key')
    rpath = os.path.join(os.path.dirname(path), rfile)
    try: rtext = open(rpath, 'rb').read()
    except OSError as e: raise Cannot(str(e))
    if hashlib.sha256(rtext).hexdigest() != digest: raise Mismatch('report digest')
    return drives

def read_keys(path):
    keys = set()
    try: lines = open(path, 'rb').read().decode('utf-8').split('\n')
    except (OSError, UnicodeDecodeError) as e: raise Cannot(str(e))
    for line in lines:
        line = line.rstrip('\r')
        if not line.strip() or line.startswith('#'): continue
        if not re.fullmatch(r'[0-9a-fA-F]{64}( .*)?', line): raise Cannot('key line')
        keys.add(bytes.fromhex(line[:64]))
    return keys

A = 22695477

def sweep_index(d, back, s):
    if not back: return s
    spt = d['spt']; tracks = d['sectors'] // spt
    return (tracks - 1 - s // spt) * spt + s % spt

def content(d, p, s):
    if p['kind'] == 'random':
        x = p['seed']
        # jump 128*j steps: x -> a^n x + c(a^n - 1)/(a - 1), done by squaring
        n = sweep_index(d, p['back'], s) * 128
        ma, mc, ra, rc = A, 1, 1, 0
        while n:
            if n & 1: ra, rc = (ma * ra) % 2**32, (ma * rc + mc) % 2**32
            ma, mc = (ma * ma) % 2**32, (ma * mc + mc) % 2**32
            n >>= 1
        x = (ra * x + rc) % 2**32
        out = bytearray()
        for _ in range(128):
            x = (x * A + 1) % 2**32
            out += x.to_bytes(4, 'little')
        return bytes(out)
    P = p['pattern']
    start = (s % d['spt']) * 512
    return bytes(P[(start + k) % len(P)] for k in range(512))

def expected(d, s):
    """None: nothing told; 'none': no content; else a list of contents."""
    passes = d['passes']
    last = None
    for i in range(len(passes) - 1, -1, -1):
        if sweep_index(d, passes[i]['back'], s) < passes[i]['done']:
            last = i; break
    if last is None: return None
    p = passes[last]
    if p['kind'] == 'firmware' and p['pattern'] is None: return 'none'
    out = [content(d, p, s)]
    cut = passes[-1]
    if last < len(passes) - 1 and cut['done'] < d['sectors'] and not (cut['kind'] == 'firmware' and cut['pattern'] is None):
        out.append(content(d, cut, s))
    return out

def listed(d, s):
    return any(a <= s <= b for a, b in (d['ranges'] or []))

def check_drive(drives, which, target, full, sample):
    k = None
    if which.isdigit() and 1 <= int(which) <= len(drives): k = int(which)
    else:
        found = [i + 1 for i, d in enumerate(drives)
                 if (d['serial'] and d['serial'] == which) or (d['file'] and (d['file'] == which or os.path.basename(d['file']) == which))]
        if len(found) != 1: raise Cannot('which drive')
        k = found[0]
    d = drives[k - 1]
    try: data = open(target, 'rb').read()
    except OSError as e: raise Cannot(str(e))
    if len(data) != d['sectors'] * 512: raise Mismatch('size')
    comparable = [s for s in range(d['sectors']) if expected(d, s) is not None and not listed(d, s)]
    if full or sample + 2 >= len(comparable):
        chosen = comparable if not full else range(d['sectors'])
        asked = len(comparable)
    else:
        chosen = [comparable[0], comparable[-1]] + random.sample(comparable[1:-1], sample)
        asked = sample + 2
    compared = differ = 0
    for s in chosen:
        if listed(d, s): continue
        e = expected(d, s)
        if e is None or e == 'none': continue
        compared += 1
        if data[s * 512:(s + 1) * 512] not in e: differ += 1
    if differ: raise Mismatch(f'{differ} sectors differ')
    if compared == 0 or compared < min(asked, len(comparable)): raise Cannot('nothing compared')
    return 0

def main(argv):
    want_fp = keys_file = cert = which = target = None
    full, sample = False, 4096
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == '--fingerprint': want_fp = argv[i + 1]; i += 2
        elif a == '--keys': keys_file = argv[i + 1]; i += 2
        elif a == '--drive': which, target = argv[i + 1], argv[i + 2]; i += 3
        elif a == '--full': full = True; i += 1
        elif a == '--sample': sample = int(argv[i + 1]); i += 2
        else: cert = a; i += 1
    try:
        keys = read_keys(keys_file) if keys_file else None
        drives = check_certificate(cert, want_fp, keys)
        if which is not None: check_drive(drives, which, target, full, sample)
        return 0
    except Mismatch as e:
        print('does not match:', e); return 1
    except Cannot as e:
        print('cannot check:', e); return 2

def vectors(folder):
    failed = 0
    with open(os.path.join(folder, 'vectors.txt')) as f:
        lines = [l.split('#', 1)[0].split() for l in f]
    os.chdir(folder)
    for line in (l for l in lines if l):
        name, args, want = line[0], line[1:-1], int(line[-1])
        got = main(args)
        if got != want:
            failed += 1
            print(f'{name}: ended {got}, the vector says {want}')
    print(f'{sum(1 for l in lines if l) - failed} agree, {failed} disagree')
    return 1 if failed else 0

if __name__ == '__main__':
    if sys.argv[1:2] == ['--vectors']:
        sys.exit(vectors(sys.argv[2]))
    sys.exit(main(sys.argv[1:]))
