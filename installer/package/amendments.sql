-- What the package needs beyond what wixl writes, applied in order with msibuild -q.
-- Upgrade attributes 769: migrate feature states, minimum and maximum inclusive.
-- (The error text holds an apostrophe, which this SQL cannot quote: it comes from Error.idt.)
UPDATE `Component` SET `Condition` = 'DESKTOPSHORTCUT = 1' WHERE `Component` = 'DesktopShortcutComponent'
UPDATE `Feature` SET `Attributes` = 16 WHERE `Feature` = 'MainFeature'
DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'
INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMin`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES ('{72C3A634-076A-4FF3-ABB7-64464F35FC03}', '0.0.0', '@VERSION@', 769, 'WIX_UPGRADE_DETECTED')
UPDATE `Property` SET `Value` = 'BURNMSIMODIFY;BURNMSIREPAIR;BURNMSIUNINSTALL;DESKTOPSHORTCUT;WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED' WHERE `Property` = 'SecureCustomProperties'
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('SetAPPLICATIONFOLDER', 35, 'APPLICATIONFOLDER', '[LocalAppDataFolder]Apps\Zembroline')
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('OpenAppAfterUpdate', 226, 'APPLICATIONFOLDER', '"[RELAUNCHTARGET]"')
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('OpenAppAfterCancelledUpdate', 226, 'APPLICATIONFOLDER', '"[RELAUNCHTARGET]"')
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('OpenAppAfterFailedUpdate', 226, 'APPLICATIONFOLDER', '"[RELAUNCHTARGET]"')
UPDATE `InstallExecuteSequence` SET `Sequence` = 999 WHERE `Action` = 'SetRELAUNCHAPP'
UPDATE `InstallExecuteSequence` SET `Sequence` = 1002 WHERE `Action` = 'SetARPINSTALLLOCATION'
UPDATE `InstallExecuteSequence` SET `Sequence` = 1003 WHERE `Action` = 'SetRELAUNCHTARGET'
UPDATE `InstallExecuteSequence` SET `Sequence` = 1401 WHERE `Action` = 'RemoveExistingProducts'
INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('SetAPPLICATIONFOLDER', 1001)
INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveFolders', 3600)
INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('CreateFolders', 3700)
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('OpenAppAfterUpdate', 'RELAUNCHAPP = 1 AND RELAUNCHTARGET AND NOT (REMOVE = "ALL")', -1)
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('OpenAppAfterCancelledUpdate', 'RELAUNCHAPP = 1 AND RELAUNCHTARGET AND WIX_UPGRADE_DETECTED AND NOT (REMOVE = "ALL")', -2)
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('OpenAppAfterFailedUpdate', 'RELAUNCHAPP = 1 AND RELAUNCHTARGET AND WIX_UPGRADE_DETECTED AND NOT (REMOVE = "ALL")', -3)
INSERT INTO `InstallUISequence` (`Action`, `Sequence`) VALUES ('SetAPPLICATIONFOLDER', 1001)
INSERT INTO `InstallUISequence` (`Action`, `Sequence`) VALUES ('PrepareDlg', 49)
INSERT INTO `InstallUISequence` (`Action`, `Sequence`) VALUES ('AppSearch', 50)
INSERT INTO `InstallUISequence` (`Action`, `Condition`, `Sequence`) VALUES ('ZembrolineInstallDlg', 'NOT Installed', 1296)
INSERT INTO `InstallUISequence` (`Action`, `Condition`, `Sequence`) VALUES ('ResumeDlg', 'Installed AND (RESUME OR Preselected)', 1297)
INSERT INTO `InstallUISequence` (`Action`, `Condition`, `Sequence`) VALUES ('MaintenanceWelcomeDlg', 'Installed AND NOT RESUME AND NOT Preselected AND NOT PATCH', 1298)
INSERT INTO `InstallUISequence` (`Action`, `Sequence`) VALUES ('ProgressDlg', 1299)
INSERT INTO `InstallUISequence` (`Action`, `Sequence`) VALUES ('ExitDialog', -1)
INSERT INTO `InstallUISequence` (`Action`, `Sequence`) VALUES ('UserExit', -2)
INSERT INTO `InstallUISequence` (`Action`, `Sequence`) VALUES ('FatalError', -3)
