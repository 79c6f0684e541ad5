// Prints whether the Secret Service backend finds a usable keyring in this process's session.
#include "platform/secrets/secretservicestore.h"

#include <cstdio>

int main()
{
    quorl::SecretServiceStore store(QStringLiteral("com.quorl.app"));
    std::puts(store.isUsable() ? "usable" : "unusable");
    return 0;
}
