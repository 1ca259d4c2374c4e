#include "Canal.h"

#include <juce_events/juce_events.h>

#include <thread>
#include <vector>

namespace belvoro::reseau
{
// Shared with callbacks still queued on the message thread: they run only while the channel
// is alive, and `fermer` waits for one that is running.
struct Canal::Garde
{
    std::recursive_mutex verrou;
    Canal* cible = nullptr;
};

class Canal::Lecture : public juce::Thread
{
public:
    Lecture (Canal& c, juce::StreamingSocket& s) : juce::Thread ("Belvoro lecture"), canal (c), prise (s)
    {
        lecteur.livrer = [this] (juce::MemoryBlock&& charge) {
            canal.rappeler ([charge = std::move (charge)] (Canal& cible) { cible.messageReceived (charge); });
        };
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
            if (! lecteur.pousser (tampon.data(), (size_t) n))
                return; // a bad header: nothing more is read from this peer
        }
    }

private:
    Canal& canal;
    juce::StreamingSocket& prise;
    LecteurTrames lecteur;
};

Canal::Canal (bool surFilMessagesDemande) : surFilMessages (surFilMessagesDemande), garde (std::make_shared<Garde>())
{
}

Canal::~Canal()
{
    fermer();
}

template <typename Fonction>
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
    if (! perdu.exchange (true))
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
        const int n = prise->write (p, reste);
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
