#pragma once

// The engine's inner loops, written once for float and double and for any number of vector
// lanes. Each lag keeps V independent partial sums, so the compiler holds them in vector
// registers without fast-math; the order of the additions is fixed by the code.
//
// Where the compiler and the processor allow it, callers also build an AVX2 variant with more
// lanes (see `avx2Disponible`); the results then differ from the plain build only by the order
// of the additions.

// An AVX2 variant built without fused multiply-adds, so that it gives the plain loop's values.
// GCC decides contraction where a function is compiled, after inlining: it takes the attribute
// on the AVX2 variant. Clang decides it where an expression is written: the code those
// variants run (inlined helpers included) starts its body with LIRAO_SANS_CONTRACTION, which
// changes nothing where there is no FMA to contract to.
#if defined(__GNUC__) && ! defined(__clang__)
#define LIRAO_SANS_FMA __attribute__ ((optimize ("fp-contract=off")))
#else
#define LIRAO_SANS_FMA
#endif
#if defined(__clang__)
#define LIRAO_SANS_CONTRACTION _Pragma ("clang fp contract(off)")
#else
#define LIRAO_SANS_CONTRACTION
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define LIRAO_AVX2 1
#define LIRAO_CIBLE_AVX2 __attribute__ ((target ("avx2,fma")))
#define LIRAO_EN_LIGNE inline __attribute__ ((always_inline))
// A lambda inside an AVX2 variant is a function of its own, built for the default target unless
// it is inlined.
#define LIRAO_LAMBDA_EN_LIGNE __attribute__ ((always_inline))
#else
#define LIRAO_AVX2 0
#define LIRAO_CIBLE_AVX2
#define LIRAO_EN_LIGNE inline
#define LIRAO_LAMBDA_EN_LIGNE
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace noyaux
{
// LIRAO_SANS_AVX2=1 in the environment keeps the plain loops on any processor, so that one
// machine can check both paths against their golden renders. Read when the engine is prepared.
inline bool avx2Disponible() noexcept
{
#if LIRAO_AVX2
    if (const char* sans = std::getenv ("LIRAO_SANS_AVX2"); sans != nullptr && std::strcmp (sans, "1") == 0)
        return false;
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#else
    return false;
#endif
}

// Adds the lanes pairwise: ((a0 + a2) + (a1 + a3)) for four. Spelt out: a loop here costs
// more than the adds.
template<typename T, int V>
LIRAO_EN_LIGNE T replier (T* a) noexcept
{
    static_assert (V == 1 || V == 2 || V == 4 || V == 8 || V == 16, "lanes: a power of two up to 16");
    if constexpr (V >= 16)
        for (int j = 0; j < 8; ++j)
            a[j] += a[j + 8];
    if constexpr (V >= 8)
    {
        a[0] += a[4];
        a[1] += a[5];
        a[2] += a[6];
        a[3] += a[7];
    }
    if constexpr (V >= 4)
    {
        a[0] += a[2];
        a[1] += a[3];
    }
    if constexpr (V >= 2)
        a[0] += a[1];
    return a[0];
}

// The kernels below that take R, a register width in bytes, hold their V lanes in vectors of
// that width when it is not 0 (the AVX2 variants pass 32): written as arrays of lanes, sixteen
// lanes' partial sums went through the stack there. With 0 the lanes stay arrays, which the
// plain build compiles well. Either way each lane sums the same terms in the same order.
#if defined(__GNUC__)
template<typename T, int R>
struct Registre
{
    typedef T Type __attribute__ ((vector_size (R)));
};

// Loaded through memcpy, with no alignment asked; by reference, since a vector return value
// would change the ABI outside the AVX2 build.
template<typename T, int R>
LIRAO_EN_LIGNE void charger (typename Registre<T, R>::Type& v, const T* p) noexcept
{
    std::memcpy (&v, p, sizeof v);
}
#define LIRAO_VECTEURS(R) (R > 0)
#else
#define LIRAO_VECTEURS(R) false
#endif

// out[l] = sum over k < n of (x[k] - x[k - tau - l pas])^2 for l = 0..3: four lags share the
// loads of x, and each sums in the order `differencesUnRetard` does.
template<typename T, int V, int R = 0>
LIRAO_EN_LIGNE void differencesQuatreRetards (const T* x, int tau, int n, T* out, int pas = 1) noexcept
{
    T acc0[V] = {}, acc1[V] = {}, acc2[V] = {}, acc3[V] = {};
    const T* y0 = x - tau;
    const T* y1 = y0 - pas;
    const T* y2 = y0 - 2 * pas;
    const T* y3 = y0 - 3 * pas;
    int k = 0;
#if defined(__GNUC__)
    if constexpr (LIRAO_VECTEURS (R))
    {
        constexpr int L = R / static_cast<int> (sizeof (T)), P = V / L;
        static_assert (P * L == V, "whole registers of lanes");
        typename Registre<T, R>::Type c0[P] = {}, c1[P] = {}, c2[P] = {}, c3[P] = {};
        for (; k + V <= n; k += V)
#if ! defined(__clang__)
#pragma GCC unroll 4
#endif
            for (int p = 0; p < P; ++p)
            {
                const int i = k + p * L;
                typename Registre<T, R>::Type a, b0, b1, b2, b3;
                charger<T, R> (a, x + i);
                charger<T, R> (b0, y0 + i);
                charger<T, R> (b1, y1 + i);
                charger<T, R> (b2, y2 + i);
                charger<T, R> (b3, y3 + i);
                const auto e0 = a - b0, e1 = a - b1, e2 = a - b2, e3 = a - b3;
                c0[p] += e0 * e0;
                c1[p] += e1 * e1;
                c2[p] += e2 * e2;
                c3[p] += e3 * e3;
            }
        std::memcpy (acc0, c0, sizeof acc0);
        std::memcpy (acc1, c1, sizeof acc1);
        std::memcpy (acc2, c2, sizeof acc2);
        std::memcpy (acc3, c3, sizeof acc3);
    }
#endif
    for (; k + V <= n; k += V)
        for (int j = 0; j < V; ++j)
        {
            const T a = x[k + j];
            const T e0 = a - y0[k + j], e1 = a - y1[k + j], e2 = a - y2[k + j], e3 = a - y3[k + j];
            acc0[j] += e0 * e0;
            acc1[j] += e1 * e1;
            acc2[j] += e2 * e2;
            acc3[j] += e3 * e3;
        }
    T s[4] = { replier<T, V> (acc0), replier<T, V> (acc1), replier<T, V> (acc2), replier<T, V> (acc3) };
    for (; k < n; ++k)
    {
        const T a = x[k];
        const T e0 = a - y0[k], e1 = a - y1[k], e2 = a - y2[k], e3 = a - y3[k];
        s[0] += e0 * e0;
        s[1] += e1 * e1;
        s[2] += e2 * e2;
        s[3] += e3 * e3;
    }
    for (int l = 0; l < 4; ++l)
        out[l] = s[l];
}

template<typename T, int V, int R = 0>
LIRAO_EN_LIGNE T differencesUnRetard (const T* x, int tau, int n) noexcept
{
    T acc[V] = {};
    const T* y = x - tau;
    int k = 0;
#if defined(__GNUC__)
    if constexpr (LIRAO_VECTEURS (R))
    {
        constexpr int L = R / static_cast<int> (sizeof (T)), P = V / L;
        static_assert (P * L == V, "whole registers of lanes");
        typename Registre<T, R>::Type c[P] = {};
        for (; k + V <= n; k += V)
#if ! defined(__clang__)
#pragma GCC unroll 4
#endif
            for (int p = 0; p < P; ++p)
            {
                typename Registre<T, R>::Type a, b;
                charger<T, R> (a, x + k + p * L);
                charger<T, R> (b, y + k + p * L);
                const auto e = a - b;
                c[p] += e * e;
            }
        std::memcpy (acc, c, sizeof acc);
    }
#endif
    for (; k + V <= n; k += V)
        for (int j = 0; j < V; ++j)
        {
            const T e = x[k + j] - y[k + j];
            acc[j] += e * e;
        }
    T s = replier<T, V> (acc);
    for (; k < n; ++k)
    {
        const T e = x[k] - y[k];
        s += e * e;
    }
    return s;
}

// d[tau] for tau = premier..dernier.
template<typename T, int V, int R = 0>
LIRAO_EN_LIGNE void differencesCarrees (const T* x, int premier, int dernier, int n, T* d) noexcept
{
    int tau = premier;
    for (; tau + 3 <= dernier; tau += 4)
        differencesQuatreRetards<T, V, R> (x, tau, n, d + (tau - premier));
    for (; tau <= dernier; ++tau)
        d[tau - premier] = differencesUnRetard<T, V, R> (x, tau, n);
}

// P vectors of V lags of `differencesParRetards` from base = r + premier + colonne, held in
// registers, then the same lags of the rows lignes[premiere], [premiere + 1], ... (a ring of
// nbLignes rows pasLignes apart) added in that order, and stored into d.
template<typename T, int V, int P>
LIRAO_EN_LIGNE void passeRetards (const T* x, const T* base, int n, const T* lignes, int pasLignes, int premiere,
                                  int nbLignes, int colonne, T* d) noexcept
{
#if defined(__GNUC__)
    // One vector per V lags (the rows have no vector alignment: `charger`); written as arrays of
    // lanes, the P sums went through the stack.
    constexpr int R = V * static_cast<int> (sizeof (T));
    using Voies = typename Registre<T, R>::Type;
    Voies acc[P] = {};
    for (int k = 0; k < n; ++k)
    {
        const Voies a = Voies {} + x[k];
        const T* y = base - k;
#if ! defined(__clang__)
#pragma GCC unroll 8
#endif
        for (int p = 0; p < P; ++p)
        {
            Voies v;
            charger<T, R> (v, y + p * V);
            const Voies e = a - v;
            acc[p] += e * e;
        }
    }
    for (int b = 0, ligne = premiere; b < nbLignes; ++b, ligne = ligne + 1 == nbLignes ? 0 : ligne + 1)
    {
        const T* s = lignes + static_cast<size_t> (ligne) * static_cast<size_t> (pasLignes) + colonne;
#if ! defined(__clang__)
#pragma GCC unroll 8
#endif
        for (int p = 0; p < P; ++p)
        {
            Voies v;
            charger<T, R> (v, s + p * V);
            acc[p] += v;
        }
    }
#if ! defined(__clang__)
#pragma GCC unroll 8
#endif
    for (int p = 0; p < P; ++p)
        std::memcpy (d + p * V, &acc[p], sizeof acc[p]);
#else
    T acc[P * V] = {};
    for (int k = 0; k < n; ++k)
    {
        const T a = x[k];
        const T* y = base - k;
        for (int j = 0; j < P * V; ++j)
        {
            const T e = a - y[j];
            acc[j] += e * e;
        }
    }
    for (int b = 0, ligne = premiere; b < nbLignes; ++b, ligne = ligne + 1 == nbLignes ? 0 : ligne + 1)
    {
        const T* s = lignes + static_cast<size_t> (ligne) * static_cast<size_t> (pasLignes) + colonne;
        for (int j = 0; j < P * V; ++j)
            acc[j] += s[j];
    }
    for (int j = 0; j < P * V; ++j)
        d[j] = acc[j];
#endif
}

// d[l] = sum over k < n of (x[k] - r[premier + l - k])^2 for l below nbRetards rounded up to a
// multiple of V (d and r must have room for the extra lags), plus the rows lignes[premiere],
// [premiere + 1], ... in that order (nbLignes rows of at least that many lags, pasLignes apart,
// a ring; none by default). r is the signal reversed (r[j] = x[-j]), so that for each k the lags
// are one contiguous run and the lanes run across lags; each lag sums its k in order, then the
// rows, all in registers.
template<typename T, int V>
LIRAO_EN_LIGNE void differencesParRetards (const T* x, const T* r, int premier, int nbRetards, int n, T* d,
                                           const T* lignes = nullptr, int pasLignes = 0, int premiere = 0,
                                           int nbLignes = 0) noexcept
{
    const int arrondi = (nbRetards + V - 1) / V * V;
    int l = 0;
    // Eight vectors of lags per pass where they fit: enough independent sums to hide the
    // accumulation's latency.
    for (; l + 8 * V <= arrondi; l += 8 * V)
        passeRetards<T, V, 8> (x, r + premier + l, n, lignes, pasLignes, premiere, nbLignes, l, d + l);
    for (; l + 4 * V <= arrondi; l += 4 * V)
        passeRetards<T, V, 4> (x, r + premier + l, n, lignes, pasLignes, premiere, nbLignes, l, d + l);
    for (; l < arrondi; l += V)
        passeRetards<T, V, 1> (x, r + premier + l, n, lignes, pasLignes, premiere, nbLignes, l, d + l);
}

// Ring positions debut .. debut + n - 1 (ring of masque + 1 entries) as contiguous runs:
// f (k, position, longueur) for each, k counting from 0 along the n samples.
template<typename F>
LIRAO_EN_LIGNE void parMorceaux (int64_t debut, int64_t n, int64_t masque, F&& f)
{
    for (int64_t k = 0; k < n;)
    {
        const int64_t position = (debut + k) & masque;
        const int64_t longueur = std::min (n - k, masque + 1 - position);
        f (k, position, longueur);
        k += longueur;
    }
}

// h[l] = x[l] where h[l] is within 1e-6 of x[l] (relative), for l < n; eight at a time where
// the compiler has vectors, |h - x| <= 1e-6 |x| then written with comparisons alone.
LIRAO_EN_LIGNE void reprendreProches (float* h, const float* x, int n) noexcept
{
    int l = 0;
#if LIRAO_VECTEURS(32)
    using Huit = Registre<float, 32>::Type;
    for (; l + 8 <= n; l += 8)
    {
        Huit a, b;
        charger<float, 32> (a, h + l);
        charger<float, 32> (b, x + l);
        const Huit d = a - b, t = 1e-6f * b;
        const Huit r = ((d <= t && -d <= t) || (d <= -t && -d <= -t)) ? b : a;
        std::memcpy (h + l, &r, sizeof r);
    }
#endif
    for (; l < n; ++l)
        if (std::abs (h[l] - x[l]) <= 1e-6f * std::abs (x[l]))
            h[l] = x[l];
}

// d[l] = v for l < n, V at a time (a plain fill loop stays scalar at -O2).
template<typename T, int V>
LIRAO_EN_LIGNE void remplir (T* d, int n, T v) noexcept
{
    int l = 0;
    for (; l + V <= n; l += V)
        for (int j = 0; j < V; ++j)
            d[l + j] = v;
    for (; l < n; ++l)
        d[l] = v;
}

// Float to double copy of n contiguous samples (blocked so that it vectorises).
LIRAO_EN_LIGNE void copierEnDouble (const float* source, int n, double* destination) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int j = 0; j < 4; ++j)
            destination[i + j] = source[i + j];
    for (; i < n; ++i)
        destination[i] = source[i];
}

// destination[i] = source[i]^2 in double for n contiguous samples (blocked so that it vectorises).
LIRAO_EN_LIGNE void carresEnDouble (const float* source, int n, double* destination) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int j = 0; j < 4; ++j)
        {
            const double x = source[i + j];
            destination[i + j] = x * x;
        }
    for (; i < n; ++i)
    {
        const double x = source[i];
        destination[i] = x * x;
    }
}

// Sum of the squares of n floats, in double, in four lanes (lane j sums samples 4k + j).
LIRAO_EN_LIGNE double sommeCarres (const float* v, int n, double* acc) noexcept
{
    LIRAO_SANS_CONTRACTION
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int j = 0; j < 4; ++j)
        {
            const double e = v[i + j];
            acc[j] += e * e;
        }
    double s = replier<double, 4> (acc);
    for (; i < n; ++i)
        s += static_cast<double> (v[i]) * v[i];
    return s;
}

// Dot product of x and y over n samples.
template<typename T, int V>
LIRAO_EN_LIGNE T produit (const T* x, const T* y, int n) noexcept
{
    T c[V] = {};
    int j = 0;
    for (; j + V <= n; j += V)
        for (int v = 0; v < V; ++v)
            c[v] += x[j + v] * y[j + v];
    T croise = replier<T, V> (c);
    for (; j < n; ++j)
        croise += x[j] * y[j];
    return croise;
}

// out[l] = sum over k < n of x[k] * y[k + l] for l = 0..3: four lags share the loads of x, and
// each sums in the order `produit` does.
template<typename T, int V, int R = 0>
LIRAO_EN_LIGNE void produitsQuatreRetards (const T* x, const T* y, int n, T* out) noexcept
{
    T c0[V] = {}, c1[V] = {}, c2[V] = {}, c3[V] = {};
    int j = 0;
#if defined(__GNUC__)
    if constexpr (LIRAO_VECTEURS (R))
    {
        constexpr int L = R / static_cast<int> (sizeof (T)), P = V / L;
        static_assert (P * L == V, "whole registers of lanes");
        typename Registre<T, R>::Type s0[P] = {}, s1[P] = {}, s2[P] = {}, s3[P] = {};
        for (; j + V <= n; j += V)
#if ! defined(__clang__)
#pragma GCC unroll 4
#endif
            for (int p = 0; p < P; ++p)
            {
                const int i = j + p * L;
                typename Registre<T, R>::Type a, b0, b1, b2, b3;
                charger<T, R> (a, x + i);
                charger<T, R> (b0, y + i);
                charger<T, R> (b1, y + i + 1);
                charger<T, R> (b2, y + i + 2);
                charger<T, R> (b3, y + i + 3);
                s0[p] += a * b0;
                s1[p] += a * b1;
                s2[p] += a * b2;
                s3[p] += a * b3;
            }
        std::memcpy (c0, s0, sizeof c0);
        std::memcpy (c1, s1, sizeof c1);
        std::memcpy (c2, s2, sizeof c2);
        std::memcpy (c3, s3, sizeof c3);
    }
#endif
    for (; j + V <= n; j += V)
        for (int v = 0; v < V; ++v)
        {
            const T a = x[j + v];
            c0[v] += a * y[j + v];
            c1[v] += a * y[j + v + 1];
            c2[v] += a * y[j + v + 2];
            c3[v] += a * y[j + v + 3];
        }
    T s[4] = { replier<T, V> (c0), replier<T, V> (c1), replier<T, V> (c2), replier<T, V> (c3) };
    for (; j < n; ++j)
        for (int l = 0; l < 4; ++l)
            s[l] += x[j] * y[j + l];
    for (int l = 0; l < 4; ++l)
        out[l] = s[l];
}

// Dot product of x and y and energy of y over n samples.
template<typename T, int V, int R = 0>
LIRAO_EN_LIGNE void produitEtEnergie (const T* x, const T* y, int n, T& croise, T& energie) noexcept
{
    T c[V] = {}, e[V] = {};
    int j = 0;
#if defined(__GNUC__)
    if constexpr (LIRAO_VECTEURS (R))
    {
        constexpr int L = R / static_cast<int> (sizeof (T)), P = V / L;
        static_assert (P * L == V, "whole registers of lanes");
        typename Registre<T, R>::Type sc[P] = {}, se[P] = {};
        for (; j + V <= n; j += V)
#if ! defined(__clang__)
#pragma GCC unroll 4
#endif
            for (int p = 0; p < P; ++p)
            {
                typename Registre<T, R>::Type a, b;
                charger<T, R> (a, x + j + p * L);
                charger<T, R> (b, y + j + p * L);
                sc[p] += a * b;
                se[p] += b * b;
            }
        std::memcpy (c, sc, sizeof c);
        std::memcpy (e, se, sizeof e);
    }
#endif
    for (; j + V <= n; j += V)
        for (int v = 0; v < V; ++v)
        {
            c[v] += x[j + v] * y[j + v];
            e[v] += y[j + v] * y[j + v];
        }
    croise = replier<T, V> (c);
    energie = replier<T, V> (e);
    for (; j < n; ++j)
    {
        croise += x[j] * y[j];
        energie += y[j] * y[j];
    }
}
} // namespace noyaux
