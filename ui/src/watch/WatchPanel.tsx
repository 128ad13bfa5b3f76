// The text the shell shows when the account's manuscripts could not be recovered.
export const RECOVERY_FAILED_TEXT = "Quenbrix couldn't recover your saved projects.";
