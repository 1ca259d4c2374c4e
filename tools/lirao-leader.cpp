// lirao-leader: a small leader for trying the session link. Listens on the loopback address,
// greets each member, prints what the members report and sends them settings and listening
// requests.

#include "network/Canal.h"
#include "network/Membre.h"
#include "network/Messages.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
const char* const usage =
    "usage: lirao-leader [options]\n"
    "Prints every message of every member as one JSON line on standard output:\n"
    "  {\"temps\": milliseconds since start, \"membre\": member index, \"message\": {...}}\n"
    "options:\n"
    "  --port P            port to listen on (default: the members' first port, 47860 or\n"
    "                      BELVORO_PORT_ESSAI)\n"
    "  --set ID=VALUE      after each member's \"bonjour\", send \"regler\" with a plain value\n"
    "  --set-normalised ID=VALUE   the same with a normalised value (0 to 1)\n"
    "  --listen N          send each member the listening request \"n\" N once it reports\n"
    "                      \"mesures\" (sound is playing), so the pass hears the track\n"
    "  --duration S        quit after S seconds\n"
    "  --until-finished    quit once a member reports a finished listening pass\n"
    "Commands on standard input, sent to every member, or to member K with a leading \"@K \":\n"
    "  set ID VALUE | set-normalised ID VALUE | listen N | json {...}\n";

// Carries a refusal from the parsing functions to whoever called them: main prints it and exits
// with 1, while the input thread prints it and goes on to the next line.
struct Echec
{
    juce::String message;
};

// Being noreturn lets commande end on a call to it without returning a value.
[[noreturn]] void echouer (const juce::String& m)
{
    throw Echec { m };
}

// Origin of both the "temps" field and the --duration limit.
const double debut = juce::Time::getMillisecondCounterHiRes();
// Shared by standard output and standard error, so lines written by different threads do not mix.
std::mutex verrouSortie;
// Set while a member's message is handled and polled by the main thread, hence atomic.
std::atomic<bool> fin { false };
// Needs no lock: it is written only while options are parsed, before the leader's threads start.
bool quitterApresFini = false;

void ecrireLigne (int membre, const juce::var& message)
{
    auto ligne = belvoro::reseau::objet ({ { "temps", (int) std::lround (juce::Time::getMillisecondCounterHiRes() - debut) },
                                           { "membre", membre },
                                           { "message", message } });
    std::lock_guard<std::mutex> l (verrouSortie);
    // The flush of std::endl lets a program reading through a pipe see each message at once.
    std::cout << belvoro::reseau::texteJson (ligne) << std::endl;
}

void annoncer (const juce::String& texte)
{
    std::lock_guard<std::mutex> l (verrouSortie);
    std::cerr << "lirao-leader: " << texte << std::endl;
}

// Whether a member's report carries a finished listening status.
bool ecouteFinie (const juce::var& m)
{
    // A message without this property yields a value that is not an object, which counts as not
    // finished.
    const auto& statut = m["ecouteChef"];
    return statut.isObject() && (bool) statut["fini"];
}

// One connection to a member. It prints what arrives, answers with the prepared requests and
// reports its own departure; Chef owns it and sends through it.
class MembreConnu : public belvoro::reseau::Canal
{
public:
    MembreConnu (int i, const juce::Array<juce::var>& a, const juce::Array<juce::var>& s)
        : Canal (false), index (i), auBonjour (a), auSon (s)
    {
    }
    // Closes while this class's overrides are still in place; once this destructor ends, virtual
    // calls no longer reach them.
    ~MembreConnu() override { fermer(); }

    void envoyerMessage (const juce::var& m)
    {
        // A failed send is announced and not thrown, so the others in a broadcast still get the
        // message.
        if (! envoyer (belvoro::reseau::versCharge (m), 1000))
            annoncer ("member " + juce::String (index) + " did not take a message");
    }

    const int index;
    std::atomic<bool> present { true };

private:
    void connectionLost() override
    {
        // The entry stays in Chef's map until the leader quits; this flag is what makes diffuser
        // pass over it.
        present = false;
        annoncer ("member " + juce::String (index) + " left");
    }

    // Members send their whole parameter list: the leader's size limit, the usual nesting limit.
    juce::var lire (const juce::MemoryBlock& charge) override
    {
        // A void result stands for an unreadable message, which is announced with its size.
        auto m = belvoro::reseau::depuisCharge (charge, belvoro::reseau::limitesChef);
        if (m.isVoid())
            annoncer ("member " + juce::String (index) + " sent an unreadable message of "
                      + juce::String ((juce::int64) charge.getSize()) + " bytes");
        return m;
    }

    void messageReceived (const juce::var& m) override
    {
        // Printed before any reply, so the message that caused a request is shown even when
        // sending the request fails.
        ecrireLigne (index, m);
        const auto type = m["type"].toString();
        if (type == "bonjour")
            for (const auto& requete : auBonjour)
                envoyerMessage (requete);
        // Members may report "mesures" many times, but the listening requests go out for the first
        // one only. The "bonjour" requests above go out each time that message arrives.
        if (type == "mesures" && ! sonEntendu)
        {
            sonEntendu = true;
            for (const auto& requete : auSon)
                envoyerMessage (requete);
        }
        // Looks at the status in any message, whatever its type.
        if (quitterApresFini && ecouteFinie (m))
            fin = true;
    }

    // References to the lists held by Chef, which must outlive this object.
    const juce::Array<juce::var>& auBonjour;
    const juce::Array<juce::var>& auSon;
    bool sonEntendu = false;
};

// Accepts members on its own thread and keeps them by index. The lock guards the map between that
// thread, the one that broadcasts and the destructor.
class Chef : public juce::Thread
{
public:
    Chef (int p, juce::Array<juce::var> a, juce::Array<juce::var> s)
        : juce::Thread ("Chef Belvoro"), port (p), auBonjour (std::move (a)), auSon (std::move (s))
    {
    }

    ~Chef() override
    {
        // The order matters: the flag is set first, then closing the socket wakes the thread from
        // its wait for a connection, and only once it has stopped are the members destroyed, so
        // none can be added afterwards.
        signalThreadShouldExit();
        ecoute.close();
        stopThread (3000);
        std::lock_guard<std::mutex> l (verrou);
        membres.clear();
    }

    // Must succeed before startThread, because run accepts connections on this socket.
    bool ouvrir() { return ecoute.createListener (port, "127.0.0.1"); }

    void run() override
    {
        while (! threadShouldExit())
        {
            std::unique_ptr<juce::StreamingSocket> prise (ecoute.waitForNextConnection());
            // A null socket means that the wait failed or was cut short by closing; the loop
            // condition then decides whether to go on.
            if (prise == nullptr || threadShouldExit())
                continue;
            // Held until the member is in the map, so a typed command cannot reach it before its
            // "bienvenue".
            std::lock_guard<std::mutex> l (verrou);
            // Counts from 1, which leaves 0 free to mean everyone in diffuser. The index of a
            // member that left is not given out again.
            const int index = ++dernierIndex;
            auto membre = std::make_unique<MembreConnu> (index, auBonjour, auSon);
            membre->adopter (std::move (prise));
            annoncer ("member " + juce::String (index) + " connected");
            membre->envoyerMessage (belvoro::reseau::message ("bienvenue"));
            membres[index] = std::move (membre);
        }
    }

    // To every member still connected, or to one of them.
    void diffuser (const juce::var& m, int seul)
    {
        // Held for the whole broadcast, so no member is added or destroyed while the map is being
        // walked.
        std::lock_guard<std::mutex> l (verrou);
        for (auto& [index, membre] : membres)
            if (membre->present && (seul == 0 || seul == index))
                membre->envoyerMessage (m);
    }

private:
    const int port;
    const juce::Array<juce::var> auBonjour, auSon;
    juce::StreamingSocket ecoute;
    std::mutex verrou;
    // Declared after the request lists its members refer to, so it is also destroyed before them.
    std::map<int, std::unique_ptr<MembreConnu>> membres;
    int dernierIndex = 0;
};

double nombre (const juce::String& texte, const juce::String& quoi)
{
    const auto t = texte.trim();
    // getDoubleValue gives 0 for text such as "abc", so a mistyped value is refused here instead
    // of being sent as 0.
    if (t.isEmpty() || ! t.containsOnly ("0123456789.-+eE"))
        echouer ("not a number for " + quoi + ": " + texte);
    return t.getDoubleValue();
}

juce::var regler (const juce::String& id, const juce::String& valeur, bool normalise)
{
    if (id.isEmpty())
        echouer ("a parameter identifier is needed");
    // The field name tells the member how to read the number: "set vitesse 60" sends it as "brut",
    // and "set-normalised vitesse 0.5" as "valeur". The range is not checked here.
    return belvoro::reseau::message ("regler", { { "parametre", id }, { normalise ? "valeur" : "brut", nombre (valeur, id) } });
}

juce::var ecouter (const juce::String& n)
{
    // The cast drops any fraction, so "2.7" asks for 2.
    return belvoro::reseau::message ("ecoute-chef", { { "n", (int) nombre (n, "listen") } });
}

// One command line of standard input, or why it was refused.
juce::var commande (juce::String ligne, int& seul)
{
    ligne = ligne.trim();
    seul = 0;
    if (ligne.startsWithChar ('@'))
    {
        // For "@2 set vitesse 60", seul becomes 2 and the line goes on as "set vitesse 60". With
        // no space after the number the line becomes empty and ends as an unknown command.
        seul = ligne.substring (1).getIntValue();
        ligne = ligne.fromFirstOccurrenceOf (" ", false, false).trim();
    }
    const auto mot = ligne.upToFirstOccurrenceOf (" ", false, false);
    const auto reste = ligne.fromFirstOccurrenceOf (" ", false, false).trim();

    if (mot == "set" || mot == "set-normalised")
        return regler (reste.upToFirstOccurrenceOf (" ", false, false), reste.fromFirstOccurrenceOf (" ", false, false),
                       mot == "set-normalised");
    if (mot == "listen")
        return ecouter (reste);
    if (mot == "json")
    {
        // The object is sent as typed, with no check of its fields, so messages without a command
        // of their own can be tried too.
        auto m = juce::JSON::parse (reste);
        if (! m.isObject())
            echouer ("not a JSON object: " + reste);
        return m;
    }
    echouer ("unknown command: " + ligne);
}

int principal (int argc, char** argv)
{
    int port = belvoro::reseau::portDeBase();
    // Negative means no time limit.
    double duree = -1.0;
    juce::Array<juce::var> auBonjour, auSon;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String a { juce::CharPointer_UTF8 (argv[i]) };
        // Advances i, so the loop does not take the value for an option.
        auto suivant = [&]() -> juce::String {
            if (i + 1 >= argc)
                echouer ("missing value after " + a);
            return juce::String (juce::CharPointer_UTF8 (argv[++i]));
        };
        if (a == "--port")
        {
            port = (int) nombre (suivant(), a);
            if (port < 1 || port > 65535)
                echouer ("bad port");
        }
        else if (a == "--set" || a == "--set-normalised")
        {
            // Split at the first equals sign: "vitesse=60" gives the identifier "vitesse" and the
            // value "60".
            const auto r = suivant();
            if (! r.containsChar ('='))
                echouer (a + " needs ID=VALUE: " + r);
            auBonjour.add (regler (r.upToFirstOccurrenceOf ("=", false, false).trim(),
                                   r.fromFirstOccurrenceOf ("=", false, false), a == "--set-normalised"));
        }
        else if (a == "--listen")
            auSon.add (ecouter (suivant()));
        else if (a == "--duration")
            duree = nombre (suivant(), a);
        else if (a == "--until-finished")
            quitterApresFini = true;
        else if (a == "--help" || a == "-h")
        {
            std::cout << usage;
            return 0;
        }
        else
            echouer ("unknown option: " + a);
    }

    // Held by pointer so that it can be destroyed at a chosen moment below, before the process
    // ends.
    auto chef = std::make_unique<Chef> (port, auBonjour, auSon);
    if (! chef->ouvrir())
        echouer ("cannot listen on 127.0.0.1:" + juce::String (port));
    chef->startThread();
    annoncer ("listening on 127.0.0.1:" + juce::String (port));

    // Standard input is read on its own thread, so the time limits hold while it waits. It may
    // still be waiting when the leader quits, so it reaches the leader only under this lock.
    static std::mutex verrouChef;
    // Static like its lock, since the detached thread captures nothing and may outlast the leader
    // object.
    static Chef* chefCourant = chef.get();
    std::thread ([] {
        std::string ligne;
        while (std::getline (std::cin, ligne))
        {
            if (juce::String (ligne).trim().isEmpty())
                continue;
            try
            {
                int seul = 0;
                // Parsed before the lock is taken, so a refused line never holds up the shutdown.
                const auto m = commande (juce::String (juce::CharPointer_UTF8 (ligne.c_str())), seul);
                std::lock_guard<std::mutex> l (verrouChef);
                if (chefCourant != nullptr)
                    chefCourant->diffuser (m, seul);
            }
            catch (const Echec& e)
            {
                annoncer (e.message);
            }
        }
    }).detach();

    // Polls every 20 ms, so the leader may quit that much after the limit or the finished report.
    while (! fin && (duree < 0 || juce::Time::getMillisecondCounterHiRes() - debut < duree * 1000.0))
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

    {
        // Waits for a broadcast under way to end; commands read later find a null pointer and are
        // dropped.
        std::lock_guard<std::mutex> l (verrouChef);
        chefCourant = nullptr;
    }
    chef.reset();
    // quick_exit does not flush the C++ streams.
    std::cout.flush();
    // The input thread may still be blocked reading; leave without running static destructors
    // under it.
    std::quick_exit (0);
}
} // namespace

int main (int argc, char** argv)
{
#ifdef SIGPIPE
    // A member that vanishes mid-write must not end the leader; the write just fails.
    std::signal (SIGPIPE, SIG_IGN);
#endif
    try
    {
        // Returns here only for --help; a normal run ends inside principal through quick_exit with
        // status 0.
        return principal (argc, argv);
    }
    catch (const Echec& e)
    {
        std::cerr << "lirao-leader: " << e.message << std::endl;
        return 1;
    }
}
