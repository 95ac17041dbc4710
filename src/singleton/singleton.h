#ifndef MOVRAEBPF_SINGLETON_H
#define MOVRAEBPF_SINGLETON_H

// Holds the one instance of T per process.  T derives from CSingleton<T>;
// the constructor records the object before T's own constructor body runs,
// so GetInstance() already answers during construction.

#include "movraebpf.h"  // MOVRAEBPF_API

template <class T>
class MOVRAEBPF_API CSingleton {
public:
    // The downcast is taken while T is still under construction, which
    // UBSan's vptr check reports; the address is all that is wanted.
    __attribute__((no_sanitize("vptr"))) CSingleton() { m_pInstance = static_cast<T*>(this); }
    virtual ~CSingleton() {}

    static T* GetInstance() { return m_pInstance; }

    static T* NewInstance()
    {
        if (m_pInstance == nullptr) {
            m_pInstance = new T;
        }
        return m_pInstance;
    }

    static void RemoveInstance()
    {
        if (m_pInstance != nullptr) {
            delete m_pInstance;
            m_pInstance = nullptr;
        }
    }

private:
    static T* m_pInstance;
};

template <class T>
T* CSingleton<T>::m_pInstance = nullptr;

#endif  // MOVRAEBPF_SINGLETON_H
