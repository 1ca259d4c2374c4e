#pragma once

#include "Trames.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace belvoro::reseau
{
// One framed connection over a TCP socket, for both ends of the link. A reading thread cuts
// the stream into frames and hands their payloads over (on the message thread, or on the
// reading thread itself); writes are bounded in time, so a peer that stops reading can never
// hold a sender for longer than the bound.
class Canal
{
public:
    explicit Canal (bool surFilMessages);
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

    bool estRompu() const noexcept { return rompu.load(); }

protected:
    virtual void connectionMade() {}
    // The peer closed or the socket failed while reading. Not called for a stream that was
    // abandoned because of a bad header, nor after `fermer`.
    virtual void connectionLost() = 0;
    virtual void messageReceived (const juce::MemoryBlock& charge) = 0;

private:
    class Lecture;
    struct Garde;

    void demarrer();
    void signalerPerte();
    template <typename Fonction>
    void rappeler (Fonction&& f);

    const bool surFilMessages;
    std::unique_ptr<juce::StreamingSocket> prise;
    std::unique_ptr<Lecture> lecture;
    std::shared_ptr<Garde> garde;
    std::mutex ecriture;
    std::atomic<bool> rompu { false };
    std::atomic<bool> perdu { false };

    JUCE_DECLARE_NON_COPYABLE (Canal)
};
} // namespace belvoro::reseau
