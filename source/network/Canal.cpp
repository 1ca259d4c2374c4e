#include "network/Canal.h"

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>

#if ! JUCE_WINDOWS
#include <sys/socket.h>
#endif

namespace belvoro::reseau
{
int ecrireSansSignal (juce::StreamingSocket& prise, const void* octets, int nombre)
{
#if defined(MSG_NOSIGNAL)
    if (! prise.isConnected() || prise.getRawSocketHandle() < 0)
        return -1;
    return (int) ::send (prise.getRawSocketHandle(), octets, (size_t) nombre, MSG_NOSIGNAL);
#else
    return prise.write (octets, nombre);
#endif
}

// Shared with callbacks still queued on the message thread: they run only while the channel
// is alive, and `fermer` waits for one that is running. Also holds the mailbox.
struct Canal::Garde
{
    std::recursive_mutex verrou;
    Canal* cible = nullptr;

    std::mutex boite;
    std::condition_variable place;
    std::deque<std::pair<juce::String, juce::var>> attente;
    bool appelPrevu = false; // a call to `vider` is queued or about to be
};

class Canal::Lecture : public juce::Thread
{
public:
    Lecture (Canal& c, juce::StreamingSocket& s) : juce::Thread ("Belvoro lecture"), canal (c), prise (s)
    {
        lecteur.plafond = canal.plafond;
        lecteur.livrer = [this] (juce::MemoryBlock&& charge) { canal.deposer (canal.lire (charge)); };
    }

    void run() override
    {
        std::vector<char> tampon (65536);
        while (! threadShouldExit())
        {
            const int pret = prise.waitUntilReady (true, 50);
            if (threadShouldExit())
                return;
            if (pret == 0)
                continue;
            const int n = pret < 0 ? -1 : prise.read (tampon.data(), (int) tampon.size(), false);
            if (n <= 0)
            {
                // Readable but nothing to read: the peer closed, or the socket failed.
                canal.signalerPerte();
                return;
            }
            const bool encore = lecteur.pousser (tampon.data(), (size_t) n);
            canal.publier();
            if (! encore)
            {
                // A bad header: the stream is out of step for good, which is a lost connection.
                canal.signalerPerte();
                return;
            }
        }
    }

private:
    Canal& canal;
    juce::StreamingSocket& prise;
    LecteurTrames lecteur;
};

Canal::Canal (bool surFilMessagesDemande, uint32_t plafondDemande)
    : surFilMessages (surFilMessagesDemande), plafond (plafondDemande), garde (std::make_shared<Garde>())
{
}

Canal::~Canal()
{
    fermer();
}

template<typename Fonction>
void Canal::rappeler (Fonction&& f)
{
    auto appel = [g = garde, f = std::forward<Fonction> (f)]() {
        std::lock_guard<std::recursive_mutex> l (g->verrou);
        if (g->cible != nullptr)
            f (*g->cible);
    };
    if (surFilMessages)
        juce::MessageManager::callAsync (std::move (appel));
    else
        appel();
}

// Reading thread: one message into the mailbox.
void Canal::deposer (juce::var message)
{
    if (message.isVoid())
        return;
    if (! surFilMessages)
    {
        rappeler ([&message] (Canal& c) { c.messageReceived (message); });
        return;
    }

    const auto cle = cleDeRemplacement (message);
    auto g = garde;
    std::unique_lock<std::mutex> l (g->boite);
    if (cle.isNotEmpty())
        for (auto& [k, m] : g->attente)
            if (k == cle)
            {
                m = std::move (message);
                return;
            }
    // Full: stop reading until the message thread has taken a batch, or reading must end.
    while (g->attente.size() >= attenteMax)
    {
        if (juce::Thread::currentThreadShouldExit())
            return;
        publier (g, l);
        g->place.wait_for (l, std::chrono::milliseconds (20));
    }
    g->attente.emplace_back (cle, std::move (message));
    plusLongueAttente = std::max (plusLongueAttente.load(), g->attente.size());
}

// Reading thread, after each read from the socket: what the read brought goes to the message
// thread together, so a newer value that came in the same read replaces an older one first.
void Canal::publier (const std::shared_ptr<Garde>& g, std::unique_lock<std::mutex>& l)
{
    if (g->attente.empty() || std::exchange (g->appelPrevu, true))
        return;
    l.unlock();
    juce::MessageManager::callAsync ([g] { vider (g); });
    l.lock();
}

// Message thread: one batch, then the next batch is queued behind whatever else is waiting.
void Canal::vider (const std::shared_ptr<Garde>& g)
{
    std::vector<juce::var> lot;
    bool reste;
    {
        std::lock_guard<std::mutex> l (g->boite);
        while (! g->attente.empty() && lot.size() < parLot)
        {
            lot.push_back (std::move (g->attente.front().second));
            g->attente.pop_front();
        }
        reste = ! g->attente.empty();
        g->appelPrevu = reste;
    }
    g->place.notify_all();

    {
        std::lock_guard<std::recursive_mutex> l (g->verrou);
        for (const auto& m : lot)
            if (g->cible != nullptr)
                g->cible->messageReceived (m);
    }
    if (reste)
        juce::MessageManager::callAsync ([g] { vider (g); });
}

void Canal::publier()
{
    if (! surFilMessages)
        return;
    auto g = garde;
    std::unique_lock<std::mutex> l (g->boite);
    publier (g, l);
}

bool Canal::connecter (const juce::String& hote, int port, int delaiMs)
{
    fermer();
    auto s = std::make_unique<juce::StreamingSocket>();
    if (! s->connect (hote, port, delaiMs))
        return false;
    prise = std::move (s);
    demarrer();
    return true;
}

void Canal::adopter (std::unique_ptr<juce::StreamingSocket> nouvelle)
{
    fermer();
    if (nouvelle == nullptr)
        return;
    prise = std::move (nouvelle);
    demarrer();
}

void Canal::demarrer()
{
    // A zero-byte read without blocking leaves the socket in non-blocking mode (JUCE has no
    // other call for it): writes then return at once when the peer's buffer is full, which is
    // what lets `envoyer` keep to its time bound. Reads only ever ask without blocking too.
    prise->read (nullptr, 0, false);

    rompu = false;
    perdu = false;
    plusLongueAttente = 0;
    {
        std::lock_guard<std::recursive_mutex> l (garde->verrou);
        garde->cible = this;
    }
    rappeler ([] (Canal& c) { c.connectionMade(); });
    lecture = std::make_unique<Lecture> (*this, *prise);
    lecture->startThread();
}

void Canal::signalerPerte()
{
    if (perdu.exchange (true))
        return;
    {
        // Not for a channel being closed: its owner has moved on.
        std::lock_guard<std::recursive_mutex> l (garde->verrou);
        if (garde->cible != nullptr)
            connexionRompue();
    }
    rappeler ([] (Canal& c) { c.connectionLost(); });
}

void Canal::fermer()
{
    {
        std::lock_guard<std::recursive_mutex> l (garde->verrou);
        garde->cible = nullptr;
    }

    if (lecture != nullptr)
    {
        lecture->signalThreadShouldExit();
        lecture->stopThread (2000);
        lecture.reset();
    }

    // Callbacks still queued keep the old guard, which now points nowhere; a later connection
    // of this object gets a fresh one.
    garde = std::make_shared<Garde>();

    std::lock_guard<std::mutex> l (ecriture);
    if (prise != nullptr)
        prise->close();
    prise.reset();
    rompu = true;
}

bool Canal::envoyer (const juce::MemoryBlock& charge, int delaiMs)
{
    std::lock_guard<std::mutex> l (ecriture);
    if (prise == nullptr || rompu)
        return false;

    const auto donnees = trame (charge.getData(), charge.getSize());
    auto* p = static_cast<const char*> (donnees.getData());
    int reste = (int) donnees.getSize();
    const double limite = juce::Time::getMillisecondCounterHiRes() + delaiMs;

    while (reste > 0)
    {
        const int n = ecrireSansSignal (*prise, p, reste);
        if (n > 0)
        {
            p += n;
            reste -= n;
            continue;
        }
        if (perdu || ! prise->isConnected() || juce::Time::getMillisecondCounterHiRes() >= limite)
        {
            rompu = true;
            return false;
        }
        // The peer's buffer is full: give it a moment to read.
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}
} // namespace belvoro::reseau
