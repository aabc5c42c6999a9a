<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="da_DK">
<context>
    <name>AutoLogin</name>
    <message>
        <source>Incorrect login name or password.</source>
        <translation>Forkert brugernavn eller adgangskode.</translation>
    </message>
    <message>
        <source>Kestrix Brindle</source>
        <translation>Kestrix Brindle</translation>
    </message>
    <message>
        <source>Manual Setup</source>
        <translation>Manuel opsætning</translation>
    </message>
    <message>
        <source>To use our services, you must read and agree to the License Agreement.</source>
        <translation>For at bruge vores tjenester skal du læse og acceptere licensaftalen.</translation>
    </message>
    <message>
        <source>I agree to the</source>
        <translation>Jeg accepterer</translation>
    </message>
    <message>
        <source>License Agreement</source>
        <translation>licensaftalen</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>Næste</translation>
    </message>
    <message>
        <source>Sign In to start syncing your files.</source>
        <translation>Log ind for at begynde at synkronisere dine filer.</translation>
    </message>
    <message>
        <source>Email Address</source>
        <translation>E-mailadresse</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Adgangskode</translation>
    </message>
    <message>
        <source>Sign In</source>
        <translation>Log ind</translation>
    </message>
    <message>
        <source>Couldn&apos;t connect</source>
        <translation>Kunne ikke oprette forbindelse</translation>
    </message>
    <message>
        <source>Try it Again with Sign In</source>
        <translation>Prøv at logge ind igen</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Forbind</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Opdater</translation>
    </message>
    <message>
        <source>Setup</source>
        <translation>Opsætning</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuller</translation>
    </message>
    <message>
        <source>Sync Now</source>
        <translation>Synkroniser nu</translation>
    </message>
</context>
<context>
    <name>CertificateValidationDialog</name>
    <message>
        <source>Invalid Certificate</source>
        <translation>Ugyldigt certifikat</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Fortsæt</translation>
    </message>
    <message>
        <source>Identity of &apos;%1&apos; cannot be verified.
Server certificate is not trusted.</source>
        <translation>Identiteten af &apos;%1&apos; kan ikke bekræftes.
Serverens certifikat er ikke betroet.</translation>
    </message>
    <message>
        <source>Reason:</source>
        <translation>Årsag:</translation>
    </message>
    <message>
        <source>Certificate information</source>
        <translation>Certifikatoplysninger</translation>
    </message>
    <message>
        <source>Issued to:</source>
        <translation>Udstedt til:</translation>
    </message>
    <message>
        <source>Issued by:</source>
        <translation>Udstedt af:</translation>
    </message>
    <message>
        <source>Valid from:</source>
        <translation>Gyldigt fra:</translation>
    </message>
    <message>
        <source>Valid to:</source>
        <translation>Gyldigt til:</translation>
    </message>
    <message>
        <source>I understand the risk, sign me in</source>
        <translation>Jeg forstår risikoen, log mig ind</translation>
    </message>
</context>
<context>
    <name>CustomWindow</name>
    <message>
        <source>Brindle</source>
        <translation>Brindle</translation>
    </message>
</context>
<context>
    <name>DialogInfo</name>
    <message>
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Nej</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuller</translation>
    </message>
</context>
<context>
    <name>DirectorySelectionDialog</name>
    <message>
        <source>Select folders</source>
        <translation>Vælg mapper</translation>
    </message>
</context>
<context>
    <name>Header</name>
    <message>
        <source>Brindle</source>
        <translation>Brindle</translation>
    </message>
</context>
<context>
    <name>KXDataModelItem</name>
    <message>
        <source>Now</source>
        <translation>Nu</translation>
    </message>
    <message numerus="yes">
        <source>%n seconds(s) ago</source>
        <translation>
            <numerusform>%n sekund siden</numerusform>
            <numerusform>%n sekunder siden</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n minute(s) ago</source>
        <translation>
            <numerusform>%n minut siden</numerusform>
            <numerusform>%n minutter siden</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hour(s) ago</source>
        <translation>
            <numerusform>%n time siden</numerusform>
            <numerusform>%n timer siden</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n day(s) ago</source>
        <translation>
            <numerusform>%n dag siden</numerusform>
            <numerusform>%n dage siden</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>KXDialog</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuller</translation>
    </message>
</context>
<context>
    <name>KXMainListViewDelegate</name>
    <message>
        <source>dd.MM.yyyy hh:mm:ss</source>
        <translation>dd.MM.yyyy hh:mm:ss</translation>
    </message>
    <message>
        <source>Open in %1</source>
        <translation>Åbn i %1</translation>
    </message>
    <message>
        <source>Sync Again</source>
        <translation>Synkroniser igen</translation>
    </message>
    <message>
        <source>unknown user</source>
        <translation>ukendt bruger</translation>
    </message>
    <message>
        <source>can read</source>
        <translation>kan læse</translation>
    </message>
    <message>
        <source>can write</source>
        <translation>kan skrive</translation>
    </message>
    <message>
        <source>has all control</source>
        <translation>har alle rettigheder</translation>
    </message>
    <message>
        <source>has full control</source>
        <translation>har fuld kontrol</translation>
    </message>
    <message>
        <source>is an owner</source>
        <translation>er ejer</translation>
    </message>
    <message>
        <source>custom control</source>
        <translation>har tilpassede rettigheder</translation>
    </message>
    <message>
        <source>Share</source>
        <translation>Del</translation>
    </message>
</context>
<context>
    <name>KXMainListViewHeader</name>
    <message>
        <source>Name</source>
        <translation>Navn</translation>
    </message>
    <message>
        <source>Modified</source>
        <translation>Ændret</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Størrelse</translation>
    </message>
    <message>
        <source>Shared</source>
        <translation>Delt</translation>
    </message>
</context>
<context>
    <name>KXMessageBox</name>
    <message>
        <source>Server not available.</source>
        <translation>Serveren er ikke tilgængelig.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuller</translation>
    </message>
</context>
<context>
    <name>KXSearchBar</name>
    <message>
        <source>Search</source>
        <translation>Søg</translation>
    </message>
</context>
<context>
    <name>KXSettingsDrawer</name>
    <message>
        <source>Change synchronized folders</source>
        <translation>Ændr synkroniserede mapper</translation>
    </message>
    <message>
        <source>Do you really want to change the synchronized folders?
Unselected folders will be deleted from the local computer, added folders will be downloaded from the server.</source>
        <translation>Vil du virkelig ændre de synkroniserede mapper?
Fravalgte mapper slettes fra denne computer, og tilvalgte mapper hentes fra serveren.</translation>
    </message>
    <message>
        <source>&lt;span style=&quot;font-size:15px;color:#0088CE&quot;&gt;Used %1&lt;/span&gt; &lt;span style=&quot;font-size:12px;color:#A7ADB3&quot;&gt;of &lt;span style=&quot;color:#0088CE&quot;&gt;%2&lt;/span&gt; available&lt;/span&gt;</source>
        <translation>&lt;span style=&quot;font-size:15px;color:#0088CE&quot;&gt;%1 brugt&lt;/span&gt; &lt;span style=&quot;font-size:12px;color:#A7ADB3&quot;&gt;af &lt;span style=&quot;color:#0088CE&quot;&gt;%2&lt;/span&gt; i alt&lt;/span&gt;</translation>
    </message>
    <message>
        <source>&lt;span style=&quot;font-size:15px;color:#0088CE&quot;&gt;Used %1&lt;/span&gt;</source>
        <translation>&lt;span style=&quot;font-size:15px;color:#0088CE&quot;&gt;%1 brugt&lt;/span&gt;</translation>
    </message>
    <message>
        <source>Preferences</source>
        <translation>Indstillinger</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Sprog</translation>
    </message>
    <message>
        <source>Select the application language.</source>
        <translation>Vælg programmets sprog.</translation>
    </message>
    <message>
        <source>Storage Folder</source>
        <translation>Lagringsmappe</translation>
    </message>
    <message>
        <source>Select folder for storing Brindle files.</source>
        <translation>Vælg den mappe, Brindle gemmer filerne i.</translation>
    </message>
    <message>
        <source>Change Folder</source>
        <translation>Skift mappe</translation>
    </message>
    <message>
        <source>Choose What to Sync</source>
        <translation>Vælg, hvad der synkroniseres</translation>
    </message>
    <message>
        <source>Group shared data</source>
        <translation>Gruppedelte data</translation>
    </message>
    <message>
        <source>All Group shared data</source>
        <translation>Alle gruppedelte data</translation>
    </message>
    <message>
        <source>Choose folders</source>
        <translation>Vælg mapper</translation>
    </message>
    <message>
        <source>Only my data</source>
        <translation>Kun mine data</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Anvend</translation>
    </message>
    <message>
        <source>Notifications</source>
        <translation>Notifikationer</translation>
    </message>
    <message>
        <source>Do you want to see notifications of synchronization progress?</source>
        <translation>Vil du se notifikationer om, hvordan synkroniseringen skrider frem?</translation>
    </message>
    <message>
        <source>Send Notifications</source>
        <translation>Vis notifikationer</translation>
    </message>
    <message>
        <source>Run on Startup</source>
        <translation>Automatisk start</translation>
    </message>
    <message>
        <source>Do you want to run the app when operating system starts?</source>
        <translation>Vil du starte programmet, når styresystemet starter?</translation>
    </message>
    <message>
        <source>Run on System Startup</source>
        <translation>Start sammen med systemet</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Om</translation>
    </message>
    <message>
        <source>Version %1 (%2)</source>
        <translation>Version %1 (%2)</translation>
    </message>
</context>
<context>
    <name>KXShareComboBox</name>
    <message>
        <source>Can Read</source>
        <translation>Kan læse</translation>
    </message>
    <message>
        <source>Can Edit</source>
        <translation>Kan redigere</translation>
    </message>
    <message>
        <source>All Control</source>
        <translation>Alle rettigheder</translation>
    </message>
    <message>
        <source>Full Control</source>
        <translation>Fuld kontrol</translation>
    </message>
    <message>
        <source>Owner</source>
        <translation>Ejer</translation>
    </message>
    <message>
        <source>Remove Access</source>
        <translation>Fjern adgang</translation>
    </message>
    <message>
        <source>Custom Control</source>
        <translation>Tilpasset</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Redigere</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>Læse</translation>
    </message>
    <message>
        <source>All</source>
        <translation>Alle</translation>
    </message>
    <message>
        <source>Full</source>
        <translation>Fuld</translation>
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
    <name>LoginCompletePanel</name>
    <message>
        <source>Kestrix Brindle Setup is Complete!</source>
        <translation>Opsætningen af Kestrix Brindle er færdig!</translation>
    </message>
    <message>
        <source>Thank you! You can Sync your account now.</source>
        <translation>Tak! Nu kan du synkronisere din konto.</translation>
    </message>
    <message>
        <source>Sync Group shared data</source>
        <translation>Synkroniser gruppedelte data</translation>
    </message>
    <message>
        <source>Choose which group shared data do you want to synchronize</source>
        <translation>Vælg, hvilke gruppedelte data du vil synkronisere</translation>
    </message>
    <message>
        <source>All Group shared data</source>
        <translation>Alle gruppedelte data</translation>
    </message>
    <message>
        <source>Choose folders</source>
        <translation>Vælg mapper</translation>
    </message>
    <message>
        <source>Sync only my data</source>
        <translation>Synkroniser kun mine data</translation>
    </message>
    <message>
        <source>Only your own data will be synchronized</source>
        <translation>Kun dine egne data synkroniseres</translation>
    </message>
    <message>
        <source>Only my data</source>
        <translation>Kun mine data</translation>
    </message>
</context>
<context>
    <name>LoginProgressBar</name>
    <message>
        <source>Welcome</source>
        <translation>Velkommen</translation>
    </message>
    <message>
        <source>Account Details</source>
        <translation>Kontooplysninger</translation>
    </message>
    <message>
        <source>Folders &amp; Drive</source>
        <translation>Mapper og drev</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Brindle</source>
        <translation>Brindle</translation>
    </message>
</context>
<context>
    <name>ManualLogin</name>
    <message>
        <source>Login failed!</source>
        <translation>Login mislykkedes!</translation>
    </message>
    <message>
        <source>Configuration failed!</source>
        <translation>Konfigurationen mislykkedes!</translation>
    </message>
    <message>
        <source>Alert</source>
        <translation>Advarsel</translation>
    </message>
    <message>
        <source>Are you sure you want to quit?</source>
        <translation>Er du sikker på, at du vil afslutte?</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuller</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Tilbage</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>Næste</translation>
    </message>
    <message>
        <source>Sync Now</source>
        <translation>Synkroniser nu</translation>
    </message>
    <message>
        <source>This Wizard will install and setup Brindle on your computer.</source>
        <translation>Denne guide installerer og opsætter Brindle på din computer.</translation>
    </message>
    <message>
        <source>Welcome to Kestrix Brindle Setup</source>
        <translation>Velkommen til opsætningen af Kestrix Brindle</translation>
    </message>
    <message>
        <source>Account Details</source>
        <translation>Kontooplysninger</translation>
    </message>
    <message>
        <source>Server Address</source>
        <translation>Serveradresse</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Brugernavn</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Adgangskode</translation>
    </message>
    <message>
        <source>Folders &amp; Drive</source>
        <translation>Mapper og drev</translation>
    </message>
    <message>
        <source>Storage Folder</source>
        <translation>Lagringsmappe</translation>
    </message>
    <message>
        <source>Choose the Storage folder location where you sync your files and folders.</source>
        <translation>Vælg, hvor lagringsmappen skal ligge. Dine filer og mapper synkroniseres i den.</translation>
    </message>
    <message>
        <source>Change Folder</source>
        <translation>Skift mappe</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Permission change was not succesful</source>
        <translation>Rettighederne kunne ikke ændres</translation>
    </message>
    <message>
        <source>Permissions load fail.</source>
        <translation>Rettighederne kunne ikke hentes.</translation>
    </message>
    <message>
        <source>Notifications enabled.</source>
        <translation>Notifikationer er slået til.</translation>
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
    <name>ShareDialog</name>
    <message>
        <source>Share</source>
        <translation>Del</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuller</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Luk</translation>
    </message>
    <message>
        <source>To:</source>
        <translation>Til:</translation>
    </message>
    <message>
        <source>Email Address</source>
        <translation>E-mailadresse</translation>
    </message>
    <message>
        <source>Files can only be shared as a link</source>
        <translation>Filer kan kun deles som et link</translation>
    </message>
    <message>
        <source>unknown user</source>
        <translation>ukendt bruger</translation>
    </message>
    <message>
        <source>unknown email</source>
        <translation>ukendt e-mail</translation>
    </message>
    <message>
        <source>Copy Link</source>
        <translation>Kopiér link</translation>
    </message>
    <message>
        <source>The link was copied to the clipboard</source>
        <translation>Linket er kopieret til udklipsholderen</translation>
    </message>
</context>
<context>
    <name>Widget</name>
    <message>
        <source>&lt;span style=&quot;font-size:12px;color:#0088CE&quot;&gt;Used %1 &lt;span style=&quot;color:#A7ADB3&quot;&gt;of&lt;/span&gt; %2&lt;/span&gt;</source>
        <translation>&lt;span style=&quot;font-size:12px;color:#0088CE&quot;&gt;%1 &lt;span style=&quot;color:#A7ADB3&quot;&gt;brugt af&lt;/span&gt; %2&lt;/span&gt;</translation>
    </message>
    <message>
        <source>&lt;span style=&quot;font-size:12px;color:#0088CE&quot;&gt;Used %1&lt;/span&gt;</source>
        <translation>&lt;span style=&quot;font-size:12px;color:#0088CE&quot;&gt;%1 brugt&lt;/span&gt;</translation>
    </message>
    <message>
        <source>pausing</source>
        <translation>pauser</translation>
    </message>
    <message>
        <source>analyzing</source>
        <translation>analyserer</translation>
    </message>
    <message>
        <source>resume</source>
        <translation>genoptag</translation>
    </message>
    <message>
        <source>pause</source>
        <translation>pausér</translation>
    </message>
    <message>
        <source>Brindle folder is empty</source>
        <translation>Brindle-mappen er tom</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>Gennemse</translation>
    </message>
    <message>
        <source>Open Brindle</source>
        <translation>Åbn Brindle</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>Log ind</translation>
    </message>
</context>
<context>
    <name>kx::ui::KXSettingsViewModel</name>
    <message>
        <source>Synchronized folders not changed</source>
        <translation>De synkroniserede mapper blev ikke ændret</translation>
    </message>
    <message>
        <source>The synchronized folders could not be changed: %1</source>
        <translation>De synkroniserede mapper kunne ikke ændres: %1</translation>
    </message>
    <message>
        <source>the settings file cannot be written</source>
        <translation>indstillingsfilen kan ikke skrives</translation>
    </message>
    <message>
        <source>No internet connection</source>
        <translation>Ingen internetforbindelse</translation>
    </message>
    <message>
        <source>This property can be changed only when internet connection is available</source>
        <translation>Denne indstilling kan kun ændres, når der er forbindelse til internettet</translation>
    </message>
    <message>
        <source>Select Directory</source>
        <translation>Vælg mappe</translation>
    </message>
    <message>
        <source>Sync Path Exists</source>
        <translation>Synkroniseringsmappen findes allerede</translation>
    </message>
    <message>
        <source>Sync path exists, rename old or select another destination</source>
        <translation>Synkroniseringsmappen findes allerede. Omdøb den gamle, eller vælg en anden placering</translation>
    </message>
    <message>
        <source>Rename old</source>
        <translation>Omdøb den gamle</translation>
    </message>
    <message>
        <source>Select destination</source>
        <translation>Vælg placering</translation>
    </message>
    <message>
        <source>Selected directory contains folder &quot;Kestrix&quot;, please select another directory</source>
        <translation>Den valgte mappe indeholder mappen &quot;Kestrix&quot;. Vælg venligst en anden mappe</translation>
    </message>
    <message>
        <source>Move error</source>
        <translation>Fejl ved flytning</translation>
    </message>
    <message>
        <source>Error during move: %1</source>
        <translation>Fejl under flytning: %1</translation>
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
            <numerusform>Du er ved at slette %n rodmappe fra serveren.

%1
Er du sikker?</numerusform>
            <numerusform>Du er ved at slette %n rodmapper fra serveren.

%1
Er du sikker?</numerusform>
        </translation>
    </message>
    <message>
        <source>Synchronize directory error</source>
        <translation>Fejl i synkroniseringsmappen</translation>
    </message>
</context>
<context>
    <name>kx::ui::KXUIDialog</name>
    <message>
        <source>SSL certificate is OK</source>
        <translation>SSL-certifikatet er i orden</translation>
    </message>
    <message>
        <source>SSL certificate general error</source>
        <translation>Generel fejl i SSL-certifikatet</translation>
    </message>
    <message>
        <source>SSL certificate is not yet valid</source>
        <translation>SSL-certifikatet er endnu ikke gyldigt</translation>
    </message>
    <message>
        <source>SSL certificate has expired</source>
        <translation>SSL-certifikatet er udløbet</translation>
    </message>
    <message>
        <source>Hostname of the SSL certificate does&amp;nbsp;not&amp;nbsp;match server hostname</source>
        <translation>Værtsnavnet i SSL-certifikatet passer ikke til&amp;nbsp;serverens&amp;nbsp;værtsnavn</translation>
    </message>
    <message>
        <source>SSL certificate is not trusted</source>
        <translation>SSL-certifikatet er ikke betroet</translation>
    </message>
    <message>
        <source>SSL certificate chain verification&amp;nbsp;failed</source>
        <translation>Kontrol af SSL-certifikatkæden&amp;nbsp;mislykkedes</translation>
    </message>
    <message>
        <source>SSL certificate has been revoked</source>
        <translation>SSL-certifikatet er blevet tilbagekaldt</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Ukendt fejl</translation>
    </message>
</context>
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
    <message>
        <source>%1 MB</source>
        <translation>%1 MB</translation>
    </message>
    <message>
        <source>%1 GB</source>
        <translation>%1 GB</translation>
    </message>
    <message>
        <source>%1 TB</source>
        <translation>%1 TB</translation>
    </message>
</context>
<context>
    <name>kx::ui::KXUILogin</name>
    <message>
        <source>Password is empty!</source>
        <translation>Adgangskoden mangler!</translation>
    </message>
    <message>
        <source>Empty login informations!</source>
        <translation>Loginoplysningerne mangler!</translation>
    </message>
    <message>
        <source>Domain not found!</source>
        <translation>Domænet blev ikke fundet!</translation>
    </message>
    <message>
        <source>The account cannot be stored: %1</source>
        <translation>Kontoen kan ikke gemmes: %1</translation>
    </message>
    <message>
        <source>Remote server is too old. Server version (%1), require (%2). Please contact support.</source>
        <translation>Serveren er for gammel. Serverens version (%1), krævet (%2). Kontakt venligst support.</translation>
    </message>
    <message>
        <source>Remote server (%1) uses invalid SSL certificate.</source>
        <translation>Serveren (%1) bruger et ugyldigt SSL-certifikat.</translation>
    </message>
    <message>
        <source>Corrupted configuration!</source>
        <translation>Konfigurationen er beskadiget!</translation>
    </message>
    <message>
        <source>Sync Path Exists</source>
        <translation>Synkroniseringsmappen findes allerede</translation>
    </message>
    <message>
        <source>Sync path exists, rename old or select destination</source>
        <translation>Synkroniseringsmappen findes allerede. Omdøb den gamle, eller vælg en anden placering</translation>
    </message>
    <message>
        <source>Rename old</source>
        <translation>Omdøb den gamle</translation>
    </message>
    <message>
        <source>Move destination</source>
        <translation>Vælg en anden placering</translation>
    </message>
    <message>
        <source>Move Directory</source>
        <translation>Vælg ny placering</translation>
    </message>
    <message>
        <source>Sync folder already exists!</source>
        <translation>Synkroniseringsmappen findes allerede!</translation>
    </message>
    <message>
        <source>The sync folder cannot be stored: %1</source>
        <translation>Synkroniseringsmappen kan ikke gemmes: %1</translation>
    </message>
    <message>
        <source>Cannot create the sync folder %1</source>
        <translation>Kan ikke oprette synkroniseringsmappen %1</translation>
    </message>
    <message>
        <source>Synchronization could not be started: %1</source>
        <translation>Synkroniseringen kunne ikke startes: %1</translation>
    </message>
</context>
<context>
    <name>kx::ui::KXUISystemTrayWidget</name>
    <message>
        <source>https://help.kestrix.com/brindle</source>
        <translation>https://help.kestrix.com/brindle</translation>
    </message>
    <message>
        <source>Starting...</source>
        <translation>Starter...</translation>
    </message>
    <message>
        <source>Initializing...</source>
        <translation>Klargør...</translation>
    </message>
    <message>
        <source>Waiting for user login...</source>
        <translation>Venter på login...</translation>
    </message>
    <message>
        <source>Connecting...</source>
        <translation>Forbinder...</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>Sat på pause</translation>
    </message>
    <message>
        <source>Syncing...</source>
        <translation>Synkroniserer...</translation>
    </message>
    <message>
        <source>Synced</source>
        <translation>Synkroniseret</translation>
    </message>
    <message>
        <source>Kestrix Brindle</source>
        <translation>Kestrix Brindle</translation>
    </message>
    <message numerus="yes">
        <source>%n second(s) left</source>
        <translation>
            <numerusform>%n sekund tilbage</numerusform>
            <numerusform>%n sekunder tilbage</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n minutes left</source>
        <translation>
            <numerusform>%n minut tilbage</numerusform>
            <numerusform>%n minutter tilbage</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hours left</source>
        <translation>
            <numerusform>%n time tilbage</numerusform>
            <numerusform>%n timer tilbage</numerusform>
        </translation>
    </message>
    <message>
        <source>∞ days left</source>
        <translation>∞ dage tilbage</translation>
    </message>
    <message numerus="yes">
        <source>%n days left</source>
        <translation>
            <numerusform>%n dag tilbage</numerusform>
            <numerusform>%n dage tilbage</numerusform>
        </translation>
    </message>
    <message>
        <source>Not synced yet</source>
        <translation>Endnu ikke synkroniseret</translation>
    </message>
    <message>
        <source>Today %1</source>
        <translation>I dag %1</translation>
    </message>
    <message>
        <source>Yesterday %1</source>
        <translation>I går %1</translation>
    </message>
    <message>
        <source>Pause syncing</source>
        <translation>Pausér synkronisering</translation>
    </message>
    <message>
        <source>Resume syncing</source>
        <translation>Genoptag synkronisering</translation>
    </message>
    <message>
        <source>Syncing %1%</source>
        <translation>Synkroniserer %1%</translation>
    </message>
    <message>
        <source>Unpin widget</source>
        <translation>Frigør widget</translation>
    </message>
    <message>
        <source>Pin widget</source>
        <translation>Fastgør widget</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>Åbn mappe</translation>
    </message>
    <message>
        <source>Preferences</source>
        <translation>Indstillinger</translation>
    </message>
    <message>
        <source>Help center</source>
        <translation>Hjælpecenter</translation>
    </message>
    <message>
        <source>Log out</source>
        <translation>Log ud</translation>
    </message>
    <message>
        <source>Quit Kestrix Brindle</source>
        <translation>Afslut Kestrix Brindle</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>Log ind</translation>
    </message>
    <message>
        <source>Show widget</source>
        <translation>Vis widget</translation>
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
    <message>
        <source>Kestrix Brindle</source>
        <translation>Kestrix Brindle</translation>
    </message>
    <message>
        <source>Do you want to delete the user settings stored on this computer?</source>
        <translation>Vil du slette de brugerindstillinger, der er gemt på denne computer?</translation>
    </message>
    <message>
        <source>The files in %1 stay on this computer.</source>
        <translation>Filerne i %1 bliver på denne computer.</translation>
    </message>
    <message>
        <source>Cannot copy source to subfolder [{0} -&gt; {1}]</source>
        <translation>Kan ikke kopiere en mappe ind i sin egen undermappe [{0} -&gt; {1}]</translation>
    </message>
    <message>
        <source>Conflicting changes solved</source>
        <translation>Modstridende ændringer løst</translation>
    </message>
    <message>
        <source>The sync state was damaged and has been rebuilt. No file is lost: files that differ between this computer and the server are kept in both versions. The damaged sync state is kept as %1</source>
        <translation>Synkroniseringstilstanden var beskadiget og er blevet genopbygget. Ingen fil er mistet: filer, der er forskellige på denne computer og på serveren, beholdes i begge versioner. Den beskadigede synkroniseringstilstand er gemt som %1</translation>
    </message>
    <message>
        <source>The sync state %1 was written by a newer version of Kestrix Brindle and is left as it is. Please run the current application version.</source>
        <translation>Synkroniseringstilstanden %1 er skrevet af en nyere version af Kestrix Brindle og er efterladt, som den er. Kør venligst den nyeste version af programmet.</translation>
    </message>
    <message>
        <source>Cannot start synchronization</source>
        <translation>Kan ikke starte synkroniseringen</translation>
    </message>
    <message>
        <source>The sync state %1 cannot be written by your user, so nothing could be recorded. Nothing was changed: make the file writable and start Kestrix Brindle again.</source>
        <translation>Synkroniseringstilstanden %1 kan ikke skrives af din bruger, så intet kunne registreres. Intet er ændret: gør filen skrivbar, og start Kestrix Brindle igen.</translation>
    </message>
    <message>
        <source>The sync state %1 cannot be used (%2). Nothing was changed: repair or move the file and start Kestrix Brindle again.</source>
        <translation>Synkroniseringstilstanden %1 kan ikke bruges (%2). Intet er ændret: reparer eller flyt filen, og start Kestrix Brindle igen.</translation>
    </message>
</context>
</TS>
