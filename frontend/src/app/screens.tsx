// The main window's screens: the one place that wires the features into the shell.
import { lazy } from 'react';
import { AiPage, AsrPage, GeneralPage, useGeneralNav } from '../features/settings';
import { LibraryActions, LibraryPage, useLibraryNav } from '../features/library';
import { useT } from '../i18n';
import { vocabCounts } from '../lib/vocabularyCounts';
import { useShell } from '../shell/context';
import type { NavExtra, Screen } from '../shell/registry';
import { loadVocabularyModule } from './features';
import { useVocabularyCounted } from './startup';

// The words and review screens load with the vocabulary store, after the first render.
const VocabularyPage = lazy(() => loadVocabularyModule().then((m) => m.loadVocabularyPage()));
const WordsActions = lazy(() => loadVocabularyModule().then((m) => ({ default: m.WordsActions })));
const ReviewPage = lazy(() => import('../features/review').then((m) => m.loadReviewPage()));
const StatisticsPage = lazy(() => import('../features/learning').then((m) => m.loadStatisticsPage()));

function WordsScreen() {
  return useShell().reviewOpen ? <ReviewPage /> : <VocabularyPage />;
}

function useWordsNav(): NavExtra {
  const t = useT();
  const { now } = useShell();
  const counts = vocabCounts(useVocabularyCounted(), now);
  const title = t('{count} 个单词', { count: counts.total });
  return counts.due > 0 ? { badge: counts.due, title } : { count: counts.total, title };
}

export const screens: readonly Screen[] = [
  { id: 'library', title: '视频', icon: 'videos', group: 'main', Page: LibraryPage, Actions: LibraryActions, useNav: useLibraryNav },
  { id: 'dictionary', title: '单词', icon: 'words', group: 'main', Page: WordsScreen, Actions: WordsActions, useNav: useWordsNav, search: true },
  { id: 'statistics', title: '统计', icon: 'stats', group: 'main', Page: StatisticsPage },
  { id: 'general', title: '通用', icon: 'general', group: 'settings', Page: GeneralPage, useNav: useGeneralNav, shortcut: ',', updates: true },
  { id: 'asr', title: '语音识别', icon: 'asr', group: 'settings', Page: AsrPage },
  { id: 'ai', title: 'AI 服务', icon: 'ai', group: 'settings', Page: AiPage },
];
