<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="da_DK">
<context>
    <name>kx::ui::KXUIHelper</name>
    <message>
        <source>- B</source>
        <translation>- B</translation>
    </message>
    <message>
        <source>%1 kB</source>
        <translation>%1 kB</translation>
    </message>
    <message>
        <source>∞</source>
        <translation>∞</translation>
    </message>
</context>
<context>
    <name>KXUIMain</name>
    <message>
        <source>Unknown startup error.</source>
        <translation>Ukendt fejl ved opstart.</translation>
    </message>
    <message>
        <source>Synchronize directory error</source>
        <translation>Fejl i synkroniseringsmappen</translation>
    </message>
    <message>
        <source>Actual directory and sync metadata are different. Please decide what to do.</source>
        <translation>Mappen og synkroniseringsdataene passer ikke sammen. Vælg venligst, hvad der skal ske.</translation>
    </message>
    <message>
        <source>Merge local and remote data.</source>
        <translation>Flet lokale data og serverens data.</translation>
    </message>
    <message>
        <source>Delete local data and download remote.</source>
        <translation>Slet lokale data og hent serverens.</translation>
    </message>
    <message>
        <source>Quit Kestrix Brindle</source>
        <translation>Afslut Kestrix Brindle</translation>
    </message>
    <message>
        <source>Login error</source>
        <translation>Loginfejl</translation>
    </message>
    <message>
        <source>Enter credentials</source>
        <translation>Indtast loginoplysninger</translation>
    </message>
    <message>
        <source>Remote server rejected login information.

Message: %1</source>
        <translation>Serveren afviste loginoplysningerne.

Besked: %1</translation>
    </message>
    <message>
        <source>Remote server (%1) uses invalid SSL certificate.</source>
        <translation>Serveren (%1) bruger et ugyldigt SSL-certifikat.</translation>
    </message>
    <message>
        <source>Server error</source>
        <translation>Serverfejl</translation>
    </message>
    <message>
        <source>Remote server is too old. Server version (%1), require (%2). Please contact support.</source>
        <translation>Serveren er for gammel. Serverens version (%1), krævet (%2). Kontakt venligst support.</translation>
    </message>
    <message>
        <source>Log out</source>
        <translation>Log ud</translation>
    </message>
    <message>
        <source>Application error</source>
        <translation>Programfejl</translation>
    </message>
    <message>
        <source>Application starup failed.
%1</source>
        <translation>Programmet kunne ikke starte.
%1</translation>
    </message>
</context>
<context>
    <name>kx::ui::KestrixLoginValidationThread</name>
    <message>
        <source>Domain lookup failed</source>
        <translation>Opslag af domænet mislykkedes</translation>
    </message>
    <message>
        <source>Invalid username or password.</source>
        <translation>Ugyldigt brugernavn eller adgangskode.</translation>
    </message>
    <message>
        <source>Connection failed.</source>
        <translation>Forbindelsen mislykkedes.</translation>
    </message>
    <message>
        <source>Connection timeout.</source>
        <translation>Forbindelsen fik timeout.</translation>
    </message>
    <message>
        <source>Server certificate verification failed.</source>
        <translation>Kontrol af servercertifikatet mislykkedes.</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>Ukendt fejl.</translation>
    </message>
    <message>
        <source>Couldn&apos;t initialize webdav client</source>
        <translation>Kunne ikke klargøre WebDAV-klienten</translation>
    </message>
    <message>
        <source>Couldn&apos;t connect to WebDav.</source>
        <translation>Kunne ikke forbinde til WebDAV.</translation>
    </message>
    <message>
        <source>Couldn&apos;t access user credentials.</source>
        <translation>Kunne ikke få adgang til loginoplysningerne.</translation>
    </message>
    <message>
        <source>Unknown startup error.</source>
        <translation>Ukendt fejl ved opstart.</translation>
    </message>
</context>
<context>
    <name>RVError</name>
    <message>
        <source>There is less then %1 MB left. Application paused to not harm your computer.</source>
        <translation>Der er mindre end %1 MB tilbage. Programmet er sat på pause for ikke at skade din computer.</translation>
    </message>
    <message>
        <source>There is %1 MB space left but file required %2 MB. Application paused to not harm your computer.</source>
        <translation>Der er %1 MB plads tilbage, men filen kræver %2 MB. Programmet er sat på pause for ikke at skade din computer.</translation>
    </message>
    <message>
        <source>There is %1 MB space left but application required %2 MB. Application paused to not harm your computer.</source>
        <translation>Der er %1 MB plads tilbage, men programmet kræver %2 MB. Programmet er sat på pause for ikke at skade din computer.</translation>
    </message>
    <message>
        <source>Cannot login to server. Application paused.</source>
        <translation>Kan ikke logge ind på serveren. Programmet er sat på pause.</translation>
    </message>
</context>
<context>
    <name>rv</name>
    <message>
        <source>Confirmation</source>
        <translation>Bekræftelse</translation>
    </message>
    <message>
        <source>Resync</source>
        <translation>Synkroniser igen</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Afslut</translation>
    </message>
    <message>
        <source>The sync directory belongs to another user, resync (logout because of security reason) and download again or quit and fix sync directory.</source>
        <translation>Synkroniseringsmappen tilhører en anden bruger. Synkroniser igen (log ud af sikkerhedshensyn) og hent igen, eller afslut og ret synkroniseringsmappen.</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Advarsel</translation>
    </message>
    <message>
        <source>The application is not installed, some features may not function properly</source>
        <translation>Programmet er ikke installeret, og nogle funktioner virker måske ikke korrekt</translation>
    </message>
    <message>
        <source>Run anyway</source>
        <translation>Kør alligevel</translation>
    </message>
    <message>
        <source>The sync diretory not found, resync (logout because of security reason) and download again or quit and restore sync directory.</source>
        <translation>Synkroniseringsmappen blev ikke fundet. Synkroniser igen (log ud af sikkerhedshensyn) og hent igen, eller afslut og gendan synkroniseringsmappen.</translation>
    </message>
    <message>
        <source>Version conflict</source>
        <translation>Versionskonflikt</translation>
    </message>
    <message>
        <source>Please run the current application version</source>
        <translation>Kør venligst den aktuelle version af programmet</translation>
    </message>
    <message>
        <source>Stopping...</source>
        <translation>Stopper...</translation>
    </message>
    <message numerus="yes">
        <source>Added %n files</source>
        <translation>
            <numerusform>%n fil tilføjet</numerusform>
            <numerusform>%n filer tilføjet</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Downloaded %n files</source>
        <translation>
            <numerusform>%n fil hentet</numerusform>
            <numerusform>%n filer hentet</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Uploaded %n files</source>
        <translation>
            <numerusform>%n fil sendt</numerusform>
            <numerusform>%n filer sendt</numerusform>
        </translation>
    </message>
    <message>
        <source>A directory ({0}) has been shared with you by {1}.</source>
        <translation>En mappe ({0}) er blevet delt med dig af {1}.</translation>
    </message>
</context>
<context>
    <name>kx::ui::KXUIConflictSolver</name>
    <message>
        <source>Yes - Delete from server.</source>
        <translation>Ja - Slet fra serveren.</translation>
    </message>
    <message>
        <source>No - Download from server.</source>
        <translation>Nej - Hent fra serveren.</translation>
    </message>
    <message>
        <source>Quit Kestrix Brindle</source>
        <translation>Afslut Kestrix Brindle</translation>
    </message>
    <message numerus="yes">
        <source>You are going to delete root directories (%n) from server.

%1
Are you sure?</source>
        <translation>
            <numerusform>Du er ved at slette rodmapper (%n) fra serveren.

%1
Er du sikker?</numerusform>
            <numerusform>Du er ved at slette rodmapper (%n) fra serveren.

%1
Er du sikker?</numerusform>
        </translation>
    </message>
    <message>
        <source>Synchronize directory error</source>
        <translation>Fejl ved synkronisering af mappe</translation>
    </message>
</context>
</TS>
