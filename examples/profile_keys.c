/* Reads and writes keys of an INI profile with the toolkit's profile calls.
 *
 *   profile_keys FILE
 *
 * Sets two keys in section [Demo] of FILE (creating it when missing), reads
 * them back as a string and as a number, lists the section's keys, removes
 * one key and shows that its lookup then gives the default. Exit status 0
 * when every step did what it should, 1 otherwise, 2 for bad usage. */
#include <stdio.h>
#include <string.h>

#include <zyt/profile.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: profile_keys FILE\n");
        return 2;
    }
    const char *file = argv[1];
    int ok = 1;

    /* 1 only when the profile holds the change. */
    ok &= WritePrivateProfileString("Demo", "Title", "Eine Zeichnung", file) == 1;
    ok &= WritePrivateProfileString("Demo", "Copies", "0x10", file) == 1;

    char value[64];
    int32_t n = GetPrivateProfileString("demo", "title", "(none)", value, sizeof value, file);
    printf("Title = %s (%d characters)\n", value, (int)n);
    ok &= strcmp(value, "Eine Zeichnung") == 0;

    int32_t copies = GetPrivateProfileInt("Demo", "Copies", -1, file);
    printf("Copies = %d\n", (int)copies);
    ok &= copies == 16;

    /* A null key lists the keys: each ends with a zero, the list with one more. */
    char keys[256];
    GetPrivateProfileString("Demo", NULL, "", keys, sizeof keys, file);
    for (const char *k = keys; *k != '\0'; k += strlen(k) + 1) printf("key %s\n", k);

    /* A null value removes the key; the lookup then gives the default. */
    ok &= WritePrivateProfileString("Demo", "Copies", NULL, file) == 1;
    copies = GetPrivateProfileInt("Demo", "Copies", -1, file);
    printf("Copies after removal = %d\n", (int)copies);
    ok &= copies == -1;

    if (!ok) fprintf(stderr, "profile_keys: %s did not keep what was written\n", file);
    return ok ? 0 : 1;
}
