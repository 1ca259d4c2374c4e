// The cross-built Windows module against the Linux one: its DLL's entry points and imports,
// and, through the Windows lirao-render under Wine, the same identity, parameters, audio and
// saved state as the Linux build gives.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <set>

namespace
{
// The code stays -1 when the program could not be started, so a caller that expects 0 fails
// without a separate check.
struct Resultat
{
    int code = -1;
    juce::String sortie;
};

// Standard output only: Wine may talk on standard error when it sets its prefix up.
Resultat lancer (const juce::StringArray& arguments)
{
    juce::ChildProcess p;
    Resultat r;
    if (! p.start (arguments, juce::ChildProcess::wantStdOut))
        return r;
    // The output is drained before the wait: a child that filled the pipe with nobody reading
    // would block and never exit. The wait then allows two minutes for the process to end.
    r.sortie = p.readAllProcessOutput();
    p.waitForProcessToFinish (120000);
    r.code = (int) p.getExitCode();
    return r;
}

// In the Wine set-up the build gives (headless, quiet, the build tree's own prefix).
Resultat lancerWindows (const juce::StringArray& arguments, const juce::String& programme = LIRAO_WINDOWS_RENDER)
{
    // The command reads env, then the variables, then Wine, the program and its arguments. This
    // order matters, since env takes leading NAME=value words as settings and the first other word
    // as the command. The settings therefore hold for this one run and leave the test's own
    // environment alone.
    juce::StringArray commande { "env" };
    commande.addArray (juce::StringArray::fromTokens (LIRAO_ENV_WINE, "|", ""));
    commande.addArray ({ LIRAO_WINE, programme });
    commande.addArray (arguments);
    return lancer (commande);
}

// Takes its list by value, because the program's name is inserted in front of the arguments.
Resultat lancerLinux (juce::StringArray arguments)
{
    arguments.insert (0, LIRAO_RENDER);
    return lancer (arguments);
}

// A path as a Windows program sees it: Wine maps the Linux root to Z:.
juce::String cheminWindows (const juce::File& f)
{
    // For example, /tmp/voix.wav becomes Z:\tmp\voix.wav.
    return "Z:" + f.getFullPathName().replaceCharacter ('/', '\\');
}

// A temporary directory that lives as long as the object. TemporaryFile supplies the unique name,
// the constructor makes a directory of it, and the destructor removes it with its contents, also
// when an ASSERT leaves the test early. Names given to operator/ are read as UTF-8, which the
// accented file name below needs.
struct Dossier
{
    juce::TemporaryFile dossier { "lirao-windows" };
    Dossier() { dossier.getFile().createDirectory(); }
    ~Dossier() { dossier.getFile().deleteRecursively(); }
    juce::File operator/ (const char* nom) const { return dossier.getFile().getChildFile (juce::String::fromUTF8 (nom)); }
};

// Gives an empty buffer when the file cannot be opened or is not a WAV, and then leaves `flottant`
// as it was. Callers must check the number of samples before trusting the flag.
juce::AudioBuffer<float> lireWav (const juce::File& f, bool& flottant)
{
    juce::AudioBuffer<float> b;
    juce::WavAudioFormat wav;
    auto flux = f.createInputStream();
    // The reader takes over the stream, and the `true` has the stream deleted even if no reader
    // can be made.
    std::unique_ptr<juce::AudioFormatReader> r (flux != nullptr ? wav.createReaderFor (flux.release(), true) : nullptr);
    if (r == nullptr)
        return b;
    flottant = r->usesFloatingPointData;
    b.setSize ((int) r->numChannels, (int) r->lengthInSamples);
    r->read (&b, 0, (int) r->lengthInSamples, 0, true, true);
    return b;
}

// A failed run gives a void value, which the callers detect with isObject() or as an empty
// parameter list.
juce::var info (const Resultat& r)
{
    return r.code == 0 ? juce::JSON::parse (r.sortie) : juce::var();
}

// One "id=text" entry for each parameter, in the order of the JSON. A value without a "parameters"
// array gives an empty list.
juce::StringArray textesParametres (const juce::var& json)
{
    juce::StringArray textes;
    if (const auto* liste = json["parameters"].getArray())
        for (const auto& p : *liste)
            textes.add (p["id"].toString() + "=" + p["text"].toString());
    return textes;
}
} // namespace

TEST (Windows, PointsDEntreeEtDllImportees)
{
    const juce::File dll (LIRAO_WINDOWS_VST3 "/Contents/x86_64-win/Lirao.vst3");
    ASSERT_TRUE (dll.existsAsFile()) << dll.getFullPathName();
    const auto r = lancer ({ LIRAO_OBJDUMP, "-p", dll.getFullPathName() });
    ASSERT_EQ (r.code, 0) << r.sortie;

    juce::StringArray lignes;
    lignes.addLines (r.sortie);
    std::set<juce::String> exports, imports;
    // True while the lines read belong to the export name table. The table's title switches it on,
    // lines that begin with "[" keep it on, and the first line of another kind ends it, so
    // bracketed lines elsewhere in the dump are not taken for exports.
    bool dansExports = false;
    for (const auto& ligne : lignes)
    {
        const auto t = ligne.trim();
        if (t.startsWith ("[Ordinal/Name Pointer] Table"))
            dansExports = true;
        else if (dansExports && t.startsWith ("["))
            exports.insert (t.fromFirstOccurrenceOf ("]", false, false).trim());
        else
            dansExports = false;
        // "DLL Name: KERNEL32.dll" is stored as "kernel32.dll". Import names come in varying case,
        // and the list they are compared with is in lower case.
        if (t.startsWith ("DLL Name:"))
            imports.insert (t.fromFirstOccurrenceOf (":", false, false).trim().toLowerCase());
    }

    // The sets must be equal, so an extra export fails the test just as a missing one does.
    EXPECT_EQ (exports, (std::set<juce::String> { "ExitDll", "GetPluginFactory", "InitDll" }));

    // Only DLLs that every Windows has: none of the compiler's runtime (libstdc++, libgcc,
    // winpthread), no codec DLL, no Visual C++ redistributable.
    ASSERT_FALSE (imports.empty()) << r.sortie;
    const std::set<juce::String> systeme { "advapi32.dll", "comdlg32.dll", "crypt32.dll", "d2d1.dll", "dwrite.dll",
                                           "dxgi.dll", "gdi32.dll", "imm32.dll", "kernel32.dll", "msvcrt.dll",
                                           "ole32.dll", "oleaut32.dll", "opengl32.dll", "rpcrt4.dll", "shell32.dll",
                                           "shlwapi.dll", "user32.dll", "version.dll", "winmm.dll", "wininet.dll",
                                           "ws2_32.dll", "wsock32.dll", "comctl32.dll", "dwmapi.dll", "uxtheme.dll" };
    for (const auto& dllImportee : imports)
        EXPECT_TRUE (systeme.count (dllImportee) == 1) << "imports " << dllImportee;
}

// The Windows build keeps vector moves off aligned stack slots: its assembler writes every
// aligned vector move as an unaligned one, and the build checks its binaries for any left. Both
// are tried on a move that a future kernel, or a spill, could bring.
TEST (Windows, AucunVecteurAligneSurLaPile)
{
    // The flags the Windows tree compiles with, as its cache holds them.
    juce::String drapeauxWindows;
    juce::StringArray lignes;
    juce::File (LIRAO_WINDOWS_CACHE).readLines (lignes);
    // The colon in the prefix keeps out entries such as CMAKE_CXX_FLAGS_RELEASE. The text is cut
    // at the first "=" alone, so flags that contain one themselves stay whole.
    for (const auto& l : lignes)
        if (l.startsWith ("CMAKE_CXX_FLAGS:"))
            drapeauxWindows = l.fromFirstOccurrenceOf ("=", false, false);
    ASSERT_TRUE (drapeauxWindows.isNotEmpty()) << LIRAO_WINDOWS_CACHE;

    juce::TemporaryFile dossier;
    ASSERT_TRUE (dossier.getFile().createDirectory());
    const auto source = dossier.getFile().getChildFile ("pile.cpp");
    // An explicit 32-byte store at rsp + 0x20. Written as assembler, it reaches the object file
    // whatever the optimiser does; the doubled percent signs become single ones in the extended
    // asm form.
    source.replaceWithText ("void sauver() { asm volatile (\"vmovaps %%ymm0, 0x20(%%rsp)\" ::: \"memory\"); }\n");
    auto verifier = [] (const juce::String& binaire) {
        // The path follows the command string as a separate argument, which bash exposes as $0;
        // quoted there, it stays one word even with spaces. Errors are merged into standard output
        // because lancer reads nothing else.
        return lancer ({ "bash", "-c", juce::String (LIRAO_VERIFIER_PILE) + " " + LIRAO_OBJDUMP + " \"$0\" 2>&1", binaire });
    };
    struct Cas
    {
        const char* nom;
        juce::String drapeaux;
        bool refuse;
    };
    // The first case shows that the checker does find an aligned move, without which the second
    // would prove little. The second compiles the same source with the Windows flags and must
    // pass.
    for (const Cas& c : { Cas { "plain assembler", "-O2", true }, Cas { "the Windows build's flags", drapeauxWindows + " -O2", false } })
    {
        const auto objet = dossier.getFile().getChildFile ("pile.o");
        // Both cases use the same object name, so the old file is removed: the second check must
        // not see the first case's object.
        objet.deleteFile();
        juce::StringArray commande { LIRAO_MINGW_CXX };
        commande.addTokens (c.drapeaux, " ", "");
        // Repeated spaces in the flags give empty tokens, which the compiler would receive as
        // empty file names.
        commande.removeEmptyStrings();
        commande.addArray ({ "-c", source.getFullPathName(), "-o", objet.getFullPathName() });
        ASSERT_EQ (lancer (commande).code, 0) << c.nom;
        const auto r = verifier (objet.getFullPathName());
        EXPECT_EQ (r.code != 0, c.refuse) << c.nom << ": " << r.sortie;
        // Looks for the instruction as the disassembler spells it, so that a refusal for some
        // other reason does not count.
        EXPECT_EQ (r.sortie.contains ("vmovaps %ymm0,0x20(%rsp)"), c.refuse) << c.nom << ": " << r.sortie;
    }
    dossier.getFile().deleteRecursively();

    // The same check on the module and the renderer actually built.
    for (const auto* binaire : { LIRAO_WINDOWS_VST3 "/Contents/x86_64-win/Lirao.vst3", LIRAO_WINDOWS_RENDER })
    {
        const auto r = verifier (binaire);
        EXPECT_EQ (r.code, 0) << binaire << ": " << r.sortie;
    }
}

TEST (Windows, InfoCommeSousLinux)
{
    // One run with the defaults, and one that also changes the rate, the channel count and several
    // parameters, with negative and fractional values whose text could differ between builds.
    const juce::StringArray cas[] = {
        {},
        { "--rate", "44100", "--channels", "1", "--set", "tonique=Eb", "--set", "gamme=Harmonic Minor", "--set",
          "formant=-3.5", "--set", "sortie=-2.25", "--set", "transpose=-7", "--set", "mix=37" },
    };
    for (const auto& reglages : cas)
    {
        auto arguments = reglages;
        arguments.insert (0, "--info");
        const auto sousWindows = info (lancerWindows (arguments));
        const auto sousLinux = info (lancerLinux (arguments));
        ASSERT_TRUE (sousLinux.isObject()) << reglages.joinIntoString (" ");
        ASSERT_TRUE (sousWindows.isObject()) << reglages.joinIntoString (" ");
        EXPECT_EQ (sousWindows["name"].toString(), "Lirao");
        // Each loads its own build's module; all the rest is the same.
        EXPECT_TRUE (sousWindows["module"].toString().endsWith ("\\Lirao.vst3")) << sousWindows["module"].toString();
        // A var holding an object refers to a shared one, so removing the property through the
        // pointer changes the value compared below. The isObject() checks above ensure that
        // neither pointer is null.
        for (auto* objet : { sousWindows.getDynamicObject(), sousLinux.getDynamicObject() })
            objet->removeProperty ("module");
        EXPECT_EQ (juce::JSON::toString (sousWindows), juce::JSON::toString (sousLinux)) << reglages.joinIntoString (" ");
        if (reglages.isEmpty())
            std::cout << "--info of the Windows module under Wine:\n"
                      << juce::JSON::toString (sousWindows) << std::endl;
    }
}

TEST (Windows, RenduDeLaMelodieCommeSousLinux)
{
    Dossier d;
    const auto voix = d / "voix.wav";
    // The input is made once, by the Linux tool, so that both renders start from the same file.
    ASSERT_EQ (lancer ({ LIRAO_VOIX, "--preset", "melodie", "--format", "float", voix.getFullPathName() }).code, 0);

    // An accented name with a space on the Windows side: arguments and file names in UTF-8.
    const auto surLinux = d / "linux.wav", surWindows = d / "corrigée sous Windows.wav";
    const auto rl = lancerLinux ({ "--set", "vitesse=0", voix.getFullPathName(), surLinux.getFullPathName() });
    ASSERT_EQ (rl.code, 0) << rl.sortie;
    const auto rw = lancerWindows ({ "--set", "vitesse=0", cheminWindows (voix), cheminWindows (surWindows) });
    ASSERT_EQ (rw.code, 0) << rw.sortie;

    // The flag for Linux is used twice: reading the input sets it first, then the render replaces
    // it. The check below is thus about the two renders, provided the second read succeeded, which
    // the sample count confirms.
    bool flottantL = false, flottantW = false;
    const auto entree = lireWav (voix, flottantL);
    const auto l = lireWav (surLinux, flottantL);
    const auto w = lireWav (surWindows, flottantW);
    // Float files are needed for a limit this fine: one 16-bit step is about 3e-5, more than the
    // 1e-5 allowed below.
    ASSERT_TRUE (flottantL && flottantW);
    ASSERT_GT (l.getNumSamples(), 0);
    ASSERT_EQ (w.getNumSamples(), l.getNumSamples());
    ASSERT_EQ (w.getNumChannels(), l.getNumChannels());

    double ecartMax = 0.0, crete = 0.0, ecartEntree = 0.0;
    int position = -1;
    for (int c = 0; c < l.getNumChannels(); ++c)
        for (int i = 0; i < l.getNumSamples(); ++i)
        {
            const double e = std::abs ((double) w.getSample (c, i) - (double) l.getSample (c, i));
            if (e > ecartMax)
            {
                ecartMax = e;
                position = i;
            }
            crete = std::max (crete, (double) std::abs (l.getSample (c, i)));
            ecartEntree = std::max (ecartEntree, std::abs ((double) l.getSample (c, i) - entree.getSample (c, i)));
        }
    std::cout << "largest Linux/Windows difference: " << ecartMax;
    if (position >= 0)
        std::cout << " at sample " << position;
    std::cout << " (output peak " << crete << ", " << l.getNumSamples() << " samples)" << std::endl;
    RecordProperty ("ecart_max", juce::String (ecartMax, 12).toStdString());
    // The two builds need not agree to the last bit, but the largest gap must stay 100 dB below
    // full scale.
    EXPECT_LE (ecartMax, 1e-5);
    // The render is a correction, not the input passed through.
    EXPECT_GT (ecartEntree, 0.01);
}

TEST (Windows, EtatDeLinuxChargeSousWindows)
{
    Dossier d;
    const auto entree = d / "entree.wav", etat = d / "etat.bin";
    {
        // A tenth of a second of silence, 4800 samples at 48 kHz, is enough because this test
        // looks at parameters and not at sound. The buffer must be cleared, as its memory does not
        // start at zero. The enclosing block destroys the writer, which completes the file before
        // the renderer opens it.
        juce::AudioBuffer<float> silence (1, 4800);
        silence.clear();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> w (
            wav.createWriterFor (entree.createOutputStream().release(), 48000, 1, 16, {}, 0));
        ASSERT_NE (w, nullptr);
        w->writeFromAudioSampleBuffer (silence, 0, silence.getNumSamples());
    }
    // Twelve parameters are set, and the state is saved in the course of an ordinary render.
    const auto r = lancerLinux ({ "--set", "tonique=F#", "--set", "gamme=Dorian", "--set", "vitesse=137", "--set",
                                  "humanize=40", "--set", "vibrato=65", "--set", "formant=-4.5", "--set", "preserver=0",
                                  "--set", "transpose=3", "--set", "mix=80", "--set", "sortie=-6.5", "--set", "n3=1", "--set", "diapason=432.5",
                                  "--save-state", etat.getFullPathName(), entree.getFullPathName(),
                                  (d / "sortie.wav").getFullPathName() });
    ASSERT_EQ (r.code, 0) << r.sortie;

    const auto sousLinux = textesParametres (info (lancerLinux ({ "--info", "--load-state", etat.getFullPathName() })));
    const auto sousWindows = textesParametres (info (lancerWindows ({ "--info", "--load-state", cheminWindows (etat) })));
    const auto parDefaut = textesParametres (info (lancerLinux ({ "--info" })));
    // Fixes the number of parameters, so it must be updated when one is added or removed. It also
    // keeps two failed runs, which would both give empty lists, from passing as equal.
    ASSERT_EQ (sousLinux.size(), 24);
    EXPECT_EQ (sousWindows.joinIntoString ("\n"), sousLinux.joinIntoString ("\n"));

    // The state carried every setting, not the defaults.
    int changes = 0;
    // Compares entries by position, which relies on both runs listing the parameters in the same
    // order. At least the twelve set above must differ from the defaults.
    for (int i = 0; i < sousLinux.size(); ++i)
        changes += sousLinux[i] != parDefaut[i] ? 1 : 0;
    EXPECT_GE (changes, 12) << sousLinux.joinIntoString (", ");
}

// The archive a Windows user unpacks: one folder with the bundle, the renderer and a README;
// the renderer finds the bundle beside it and renders as the build's own does.
TEST (Windows, ArchiveDepliee)
{
    Dossier d;
    const juce::File archive (LIRAO_WINDOWS_ARCHIVE);
    juce::ZipFile zip (archive);
    ASSERT_GT (zip.getNumEntries(), 0) << archive.getFullPathName();
    // The single top folder must bear the archive's name without its extension.
    const auto dossier = archive.getFileNameWithoutExtension();
    for (int i = 0; i < zip.getNumEntries(); ++i)
        EXPECT_TRUE (zip.getEntry (i)->filename.startsWith (dossier + "/")) << zip.getEntry (i)->filename;
    ASSERT_TRUE (zip.uncompressTo (d.dossier.getFile()).wasOk());
    const auto racine = d.dossier.getFile().getChildFile (dossier);

    const auto module = racine.getChildFile ("Lirao.vst3/Contents/x86_64-win/Lirao.vst3");
    EXPECT_TRUE (module.hasIdenticalContentTo (juce::File (LIRAO_WINDOWS_VST3).getChildFile ("Contents/x86_64-win/Lirao.vst3")));
    const auto exe = racine.getChildFile ("lirao-render.exe");
    EXPECT_TRUE (exe.hasIdenticalContentTo (juce::File (LIRAO_WINDOWS_RENDER)));
    // For Notepad too: Windows line ends.
    const auto lisezmoi = racine.getChildFile ("README.txt").loadFileAsString();
    EXPECT_TRUE (lisezmoi.contains ("lirao-render.exe --help") && lisezmoi.contains ("\r\n")) << lisezmoi;

    const auto json = info (lancerWindows ({ "--info" }, exe.getFullPathName()));
    EXPECT_EQ (json["name"].toString(), "Lirao");
    // The path reported must be that of the unpacked bundle, which shows that the renderer did not
    // load the build tree's module instead.
    EXPECT_EQ (json["module"].toString(), cheminWindows (racine.getChildFile ("Lirao.vst3")));

    const auto voix = d / "voix.wav", depliee = d / "depliee.wav", construite = d / "construite.wav";
    ASSERT_EQ (lancer ({ LIRAO_VOIX, "--preset", "tenue-fausse", voix.getFullPathName() }).code, 0);
    const auto r = lancerWindows ({ "--set", "vitesse=0", cheminWindows (voix), cheminWindows (depliee) }, exe.getFullPathName());
    ASSERT_EQ (r.code, 0) << r.sortie;
    ASSERT_EQ (lancerWindows ({ "--set", "vitesse=0", cheminWindows (voix), cheminWindows (construite) }).code, 0);
    // A plain WAV header takes 44 bytes: 12 for RIFF, 24 for the format chunk and 8 for the data
    // chunk's head. More than that means there are samples.
    EXPECT_GT (depliee.getSize(), 44);
    // Here the files must match byte for byte, since the same Windows program and module are run
    // twice on the same input.
    EXPECT_TRUE (depliee.hasIdenticalContentTo (construite));
}
