// --list --json read by Python's json module, and the files the same
// settings write read back byte by byte: every file named, no other, each
// with the frames, the loop and the size the document gives.
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the document (argv[1]) against the folder the files went into
// (argv[2]), the folder as typed (argv[3]; "-": none) and whether loop
// points mark the files (argv[4], "marked" or "plain"): a line for each
// difference, nothing when all hold. WAV: the data chunk, the smpl loop
// and the cue point; FLAC: STREAMINFO's samples and LOOPSTART and
// LOOPLENGTH; Ogg: the last page's granule position.
const char *const CHECK_DOCUMENT = R"(
import json, os, struct, sys
doc = json.load(open(sys.argv[1], encoding='utf-8'))
folder = sys.argv[2]
out = []
def check(what, got, want):
    if got != want: out.append('%s: %r, not %r' % (what, got, want))
check('version key', doc['bgm_extract_json'], 1)
check('program', doc['program'], 'bgm-extract')
check('rate', (doc['sample_rate'], doc['channels'], doc['bits_per_sample']), (44100, 2, 16))
typed = os.fsencode(sys.argv[3]).decode('utf-8', 'replace') if sys.argv[3] != '-' else None
check('folder', doc['folder'], typed)
names = sorted(os.listdir(folder))
check('files', sorted(f['name'] for f in doc['files']), [n for n in names if n not in ('kvbgm_tr.dat', 'list.json')])
def wav(b):
    at, loop, cue = 12, None, None
    while at < len(b):
        cid, size = b[at:at + 4], struct.unpack('<I', b[at + 4:at + 8])[0]
        body = b[at + 8:at + 8 + size]
        if cid == b'data': frames = size // 4
        if cid == b'smpl':
            cue_id, _, start, last = struct.unpack('<4I', body[36:52])
            loop = (start, last + 1)
        if cid == b'cue ': cue = struct.unpack('<I', body[24:28])[0]
        at += 8 + size + size % 2
    return frames, loop, cue
def flac(b):
    frames = int.from_bytes(b[21:26], 'big') & (1 << 36) - 1
    at, tags = 4, {}
    while True:
        kind, size = b[at] & 0x7f, int.from_bytes(b[at + 1:at + 4], 'big')
        if kind == 4:
            body, p = b[at + 4:at + 4 + size], 0
            p += 4 + struct.unpack('<I', body[0:4])[0]
            for _ in range(struct.unpack('<I', body[p:p + 4])[0]):
                n = struct.unpack('<I', body[p + 4:p + 8])[0]
                k, _, v = body[p + 8:p + 8 + n].partition(b'=')
                tags.setdefault(k.upper(), v)
                p += 4 + n
        if b[at] & 0x80: break
        at += 4 + size
    loop = None
    if b'LOOPSTART' in tags:
        s = int(tags[b'LOOPSTART'])
        loop = (s, s + int(tags[b'LOOPLENGTH']))
    return frames, loop
for f in doc['files']:
    name = f['name']
    b = open(os.path.join(folder, name), 'rb').read()
    check(name + ' role', f['role'] in ('whole', 'intro', 'loop'), True)
    check(name + ' seconds', round(f['seconds'] * 44100), f['frames'])
    if f['bytes'] is not None: check(name + ' bytes', len(b), f['bytes'])
    lp = f['loop']
    if lp is not None:
        check(name + ' loop seconds', (round(lp['start_seconds'] * 44100), round(lp['end_seconds'] * 44100)), (lp['start'], lp['end']))
        check(name + ' loop within the file', lp['end'] <= f['frames'], True)
    want = (lp['start'], lp['end']) if lp is not None else None
    if name.endswith('.wav'):
        frames, loop, cue = wav(b)
        check(name + ' frames', frames, f['frames'])
        if loop is not None: check(name + ' smpl loop', loop, want)
        if cue is not None: check(name + ' cue', cue, want[0])
        check(name + ' marked', loop is not None and cue is not None, sys.argv[4] == 'marked' and f['role'] != 'intro')
    elif name.endswith('.flac'):
        frames, loop = flac(b)
        check(name + ' frames', frames, f['frames'])
        if loop is not None: check(name + ' loop tags', loop, want)
    else:
        last = b.rfind(b'OggS')
        check(name + ' frames', struct.unpack('<q', b[last + 6:last + 14])[0], f['frames'])
print('\n'.join(out))
)";

// Each row runs the program twice with the same arguments, first with --list --json added, then
// without them, so the document exists before any file it describes. The Python script then
// compares the two.
TEST(ListJson, ValidAndTheFilesWrittenMatchIt)
{
    if (!have_command("python3"))
        GTEST_SKIP() << "python3 is not installed";
    // The quote, backslash and tab need escaping inside a JSON string. Byte 0xff is not valid
    // UTF-8 while 0xc3 0xa9 is, and the script decodes the typed name with 'replace', so the
    // document must give U+FFFD for the first and keep the second as one character.
    const std::string odd_folder = "d \"q\" \\ \t\xff\xc3\xa9";
    struct row {
        std::vector<std::string> args;
        // Must agree with args by hand. The script uses it for WAV files alone: with --split
        // --loop-points, the loop file must have both the smpl loop and the cue point, and the
        // intro file must not have both.
        bool marked;        // --loop-points
        const char *folder; // --out=, made first; null: none
    };
    // One row borrows odd_folder's characters through c_str(), so that string must stay unchanged
    // and outlive the table.
    const row rows[] = {
        {{"1"}, false, nullptr},
        {{"1", "--loop-points"}, true, nullptr},
        {{"--loop-points", "t8"}, true, nullptr},
        {{"10", "--loop-points", "t3"}, true, nullptr},
        {{"--split", "--loop-points", "t4"}, true, nullptr},
        {{"--split", "1", "t6"}, false, nullptr},
        {{"3", "F10", "p1", "t8"}, false, nullptr},
        {{"2", "f5", "t2"}, false, nullptr},
        {{"--length=1:30", "t5"}, false, nullptr},
        {{"--loop-points", "1", "t1", "--tag=TITLE=a\"b\\c\td\x01", "--tag=ALBUM=x"}, true, nullptr},
        {{"--loop-points", "1", "t7"}, true, odd_folder.c_str()},
        {{"--flac", "--loop-points", "1", "t3"}, true, nullptr},
        {{"--flac", "--split", "--loop-points", "t8"}, true, nullptr},
        {{"--flac", "2", "F5", "t2"}, false, nullptr},
        {{"--ogg", "--loop-points", "1", "t8"}, true, nullptr},
        {{"--ogg", "--split", "--loop-points", "t8"}, true, nullptr},
    };
    for (const row &r : rows) {
        // A fresh folder for each row: the script compares the whole directory with the document,
        // so files left by an earlier row would count as unlisted ones.
        temp_dir dir;
        dir.link_full_data();
        std::vector<std::string> args = r.args;
        std::string folder = dir.path;
        if (r.folder != nullptr) {
            // The full path is for mkdir, list_dir and the script; the program gets the short name
            // as typed, because the document's folder is compared with that name and not with the
            // path.
            folder = dir.file(r.folder);
            ASSERT_EQ(run_shell("mkdir " + shell_quote(folder)).exit_status, 0);
            args.push_back(std::string("--out=") + r.folder);
        }
        SCOPED_TRACE("args " + joined_args(args));
        // A copy, so that args stays without --list --json for the run that writes the files.
        std::vector<std::string> listing = args;
        listing.insert(listing.end(), {"--list", "--json"});
        const run_result listed = run_program(dir.path, listing);
        ASSERT_EQ(listed.exit_status, 0) << listed.out;
        // Nothing written.
        EXPECT_EQ(list_dir(folder),
                  r.folder != nullptr ? std::vector<std::string>{} : std::vector<std::string>{"kvbgm_tr.dat"});
        // Saved only after the folder was checked, or it would itself show up there. Without
        // --out= it lies among the music files, which is why the script leaves out list.json as
        // well as kvbgm_tr.dat.
        write_text(dir.file("list.json"), listed.out);
        ASSERT_EQ(run_program(dir.path, args).exit_status, 0);
        // With python3 -c, sys.argv[0] is "-c", so the four words after the script are argv[1] to
        // argv[4]. The bare "-" becomes None there, which is what JSON null loads as.
        const std::string command = "python3 -c " + shell_quote(CHECK_DOCUMENT) + " " +
                                    shell_quote(dir.file("list.json")) + " " + shell_quote(folder) + " " +
                                    (r.folder != nullptr ? shell_quote(r.folder) : "-") + " " +
                                    (r.marked ? "marked" : "plain");
        const run_result checked = run_shell(command);
        // A difference the script finds leaves its exit status at 0; a failure here means it
        // stopped on an exception, such as invalid JSON or a missing key.
        EXPECT_EQ(checked.exit_status, 0) << checked.out;
        // Printing an empty list of differences still gives one newline, so "\n" means that all
        // held; one difference would give its own line instead.
        EXPECT_EQ(checked.out, "\n") << listed.out;
    }
}

TEST(ListJson, RefusedWithoutTheList)
{
    temp_dir dir;
    // With the music data in place, a run that ignored --json would have something to extract, so
    // the folder check below can catch it.
    dir.link_full_data();
    const run_result r = run_program(dir.path, {"--json", "--loop-points"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "--json needs --list: it describes the files, and writes none\n");
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"kvbgm_tr.dat"});
}

} // namespace
