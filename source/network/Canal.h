#pragma once

#include "network/Trames.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace belvoro::reseau
{
// Writes without raising SIGPIPE when the peer has gone (a host that does not ignore the signal
// would die of it); returns what `juce::StreamingSocket::write` would.
int ecrireSansSignal (juce::StreamingSocket& prise, const void* octets, int nombre);

// One framed connection over a TCP socket, for both ends of the link. A reading thread cuts
// the stream into frames and turns their payloads into messages, then hands them over on the
// reading thread itself, or on the message thread through a bounded mailbox: at most
// `attenteMax` messages wait there, drained `parLot` at a time by one pending call per
// connection, and reading pauses while it is full, so a flooding peer is slowed down by TCP
// rather than growing the host's queue. Writes are bounded in time, so a peer that stops reading can
// never hold a sender for longer than the bound.
class Canal
{
public:
    // `plafond` is the longest payload a header may announce; above it the stream is broken.
    explicit Canal (bool surFilMessages, uint32_t plafond = longueurMax);
    // Subclasses call `fermer` first in their own destructor, so that no callback reaches a
    // half-destroyed object.
    virtual ~Canal();

    // Connects without blocking for longer than `delaiMs`, then starts reading.
    bool connecter (const juce::String& hote, int port, int delaiMs);
    // Takes a socket a listener accepted and starts reading.
    void adopter (std::unique_ptr<juce::StreamingSocket> prise);
    // Stops reading and closes the socket; no callback runs once this returns.
    void fermer();

    // Writes one frame carrying `charge`. Gives up when the peer has not taken it within
    // `delaiMs` or the socket failed: the stream is then out of step, so the channel counts as
    // broken from then on and every later send fails at once.
    bool envoyer (const juce::MemoryBlock& charge, int delaiMs);

    // The most messages that waited at once for the message thread on this connection.
    size_t attenteMaximale() const noexcept { return plusLongueAttente.load(); }

    static constexpr size_t attenteMax = 64, parLot = 16;

protected:
    virtual void connectionMade() {}
    // Reading thread, at once, before `connectionLost` is posted: the stream ended or broke.
    virtual void connexionRompue() {}
    // The peer closed, the socket failed while reading, or the peer sent a header that cannot
    // be read (the stream cannot be trusted any more). Not called after `fermer`.
    virtual void connectionLost() = 0;
    // Reading thread: one payload as a message; an empty value is dropped there.
    virtual juce::var lire (const juce::MemoryBlock& charge) = 0;
    // A message still waiting in the mailbox is replaced by a newer one with the same key; an
    // empty key never replaces anything.
    virtual juce::String cleDeRemplacement (const juce::var&) const { return {}; }
    virtual void messageReceived (const juce::var& message) = 0;

private:
    class Lecture;
    struct Garde;

    void demarrer();
    void signalerPerte();
    void deposer (juce::var message);
    void publier();
    static void publier (const std::shared_ptr<Garde>& g, std::unique_lock<std::mutex>& l);
    static void vider (const std::shared_ptr<Garde>& g);
    template<typename Fonction>
    void rappeler (Fonction&& f);

    const bool surFilMessages;
    const uint32_t plafond;
    std::unique_ptr<juce::StreamingSocket> prise;
    std::unique_ptr<Lecture> lecture;
    std::shared_ptr<Garde> garde;
    std::mutex ecriture;
    std::atomic<bool> rompu { false };
    std::atomic<bool> perdu { false };
    std::atomic<size_t> plusLongueAttente { 0 };

    JUCE_DECLARE_NON_COPYABLE (Canal)
};
} // namespace belvoro::reseau
